// A system library bound at run time, as a weakly linked one would be: the plug-in loads and
// starts without it. Its functions are bound at the first use that can load it and kept, with the
// library loaded, for good; while it cannot be loaded (not installed, no descriptor free) or lacks
// a function, nothing is kept and the next use tries again.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace kvx::library {

// The one lock under which every library's functions are kept once bound: the library is loaded
// and its functions looked up without it (the host's fork never waits for a load), and the fork
// handler takes it so that no child starts inside a half-kept binding.
std::mutex& bindingLock();

template <class Functions>
class Bound {
 public:
  // Fills every function from the loaded library; false when one is missing.
  using Fill = bool (*)(void* library, Functions& functions);
  constexpr Bound(const char* soname, Fill fill) : soname_(soname), fill_(fill) {}
  Bound(const Bound&) = delete;
  Bound& operator=(const Bound&) = delete;

  // The bound functions, or null when the library cannot be had now.
  const Functions* get() {
    if (const Functions* f = ready_.load(std::memory_order_acquire)) return f;
    void* library = dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    Functions bound{};
    if (!fill_(library, bound)) {
      dlclose(library);
      return nullptr;
    }
    {
      // Two threads may both have loaded it: the first to keep its functions wins, and the other
      // gives its reference back (the library stays loaded by the first's).
      std::lock_guard<std::mutex> hold(bindingLock());
      if (!ready_.load(std::memory_order_relaxed)) {
        functions_ = bound;
        ready_.store(&functions_, std::memory_order_release);
        return &functions_;
      }
    }
    dlclose(library);
    return ready_.load(std::memory_order_acquire);
  }

 private:
  const char* soname_;
  Fill fill_;
  Functions functions_{};
  std::atomic<const Functions*> ready_{nullptr};
};

// Binds one function by name; false when the library has none.
template <class F>
bool bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace kvx::library
