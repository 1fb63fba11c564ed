// A method call in progress on this thread. Whatever the call obtains from the stand-in (CF
// objects, registry objects, GL objects, host strings) is tagged with the call's number, so that a
// call cut short by an exception can release everything it still holds, and nothing else.
// Numbering costs no shared write: each thread draws a range of numbers once. A call also names
// the host it answers (the host whose method table it was called through), for its strings.
#pragma once

#include <cstdint>

namespace kvx::scope {

namespace detail {
struct State {
  uint64_t active = 0;         // the number of the call in progress, 0 outside any call
  uint64_t last = 0;           // the last number this thread gave
  const void* host = nullptr;  // the host the call in progress answers, null outside any call
};
// The dynamic TLS model: a bundle opened with dlopen takes none of the static TLS room that the
// loader keeps for libraries opened later, so any number of copies can be loaded and unloaded.
inline thread_local State state;
// The first number of a fresh range for this thread.
uint64_t freshRange();
constexpr uint64_t kRange = uint64_t{1} << 40;
}  // namespace detail

// The number of the call in progress on this thread; 0 outside any call.
inline uint64_t current() { return detail::state.active; }
// The host that the call in progress answers; null outside any call.
inline const void* host() { return detail::state.host; }

class Call {
 public:
  explicit Call(const void* host = nullptr) {
    detail::State& s = detail::state;
    outer_ = s.active;
    outerHost_ = s.host;
    s.host = host;
    if (s.last % detail::kRange == detail::kRange - 1 || s.last == 0) s.last = detail::freshRange();
    id_ = ++s.last;
    s.active = id_;
  }
  ~Call() {
    detail::State& s = detail::state;
    s.active = outer_;
    s.host = outerHost_;
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  uint64_t id() const { return id_; }

 private:
  uint64_t id_;
  uint64_t outer_;
  const void* outerHost_;
};

}  // namespace kvx::scope
