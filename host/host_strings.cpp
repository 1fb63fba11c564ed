#include "host/host_strings.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "calls/faults.h"
#include "calls/scope.h"
#include "host/process_state.h"

namespace kvx::hoststrings {

Host hosts[kHosts];

int slotFor(REALResolver resolver) {
  if (!resolver) return -1;
  for (int slot = 0; slot < kHosts; ++slot)
    if (hosts[slot].resolver.load() == resolver) return slot;
  // A free slot is taken with its resolver at once, so two hosts starting together take two.
  for (int slot = 0; slot < kHosts; ++slot) {
    REALResolver none = nullptr;
    if (hosts[slot].resolver.compare_exchange_strong(none, resolver) || none == resolver) return slot;
  }
  return -1;
}

void bindTo(Host& host, REALResolver resolver) {
  host.resolver.store(resolver);
  for (std::atomic<void*> Host::*kept :
       {&Host::buildString, &Host::setStringEncoding, &Host::unlockString, &Host::registerModule})
    (host.*kept).store(nullptr);
}

void* lookUp(Host& host, std::atomic<void*> Host::*kept, const char* name) {
  std::atomic<void*>& entry = host.*kept;
  void* found = entry.load(std::memory_order_acquire);
  if (found) return found;
  // Two threads may both ask; they get the same answer, and either may store it.
  REALResolver resolver = host.resolver.load();
  if (!resolver) return nullptr;
  found = resolver(name);
  if (found) {
    entry.store(found);
    // A start meanwhile has cleared what the earlier resolver gave: an answer of the earlier
    // resolver is not kept past it.
    if (host.resolver.load() != resolver) entry.compare_exchange_strong(found, nullptr);
  }
  return found;
}

}  // namespace kvx::hoststrings

using kvx::hoststrings::Host;

std::atomic<REALResolver>& gResolver = kvx::hoststrings::hosts[0].resolver;
std::atomic<void*>& pBuildString = kvx::hoststrings::hosts[0].buildString;
std::atomic<void*>& pSetStringEncoding = kvx::hoststrings::hosts[0].setStringEncoding;
std::atomic<void*>& pUnlockString = kvx::hoststrings::hosts[0].unlockString;
std::atomic<void*>& pRegisterModule = kvx::hoststrings::hosts[0].registerModule;

namespace {
// The strings that this thread's latest method call built and holds; what an earlier call left
// is dropped when a later one builds, so the record is bounded by what one call holds at once.
struct Made {
  uint64_t call = 0;
  std::vector<REALstring> strings;
};
thread_local Made made;

// Makes room in the record for one more string of the current call, before the host is asked to
// build it: once a string exists, noting it cannot fail. Throws std::bad_alloc if memory is short.
void makeRoom() {
  uint64_t call = kvx::scope::current();
  if (call == 0) return;
  if (made.call != call) {
    made.strings.clear();
    made.call = call;
  }
  if (kvx::faults::crossing()) throw std::bad_alloc();
  // Grown as push_back would grow it; the room is kept for the thread's later calls.
  if (made.strings.size() == made.strings.capacity())
    made.strings.reserve(std::max<size_t>(4, 2 * made.strings.size()));
}

// Records a string just built; makeRoom() has reserved its place.
void note(REALstring s) noexcept {
  if (kvx::scope::current() == 0 || made.call != kvx::scope::current()) return;
  if (made.strings.size() < made.strings.capacity()) made.strings.push_back(s);
}

void forget(REALstring s) {
  if (made.call != kvx::scope::current()) return;
  for (auto it = made.strings.rbegin(); it != made.strings.rend(); ++it)
    if (*it == s) {
      made.strings.erase(std::next(it).base());
      return;
    }
}
}  // namespace

void kvx::hoststrings::giveBackMadeIn(uint64_t call) {
  if (made.call != call) return;
  std::vector<REALstring> held;
  held.swap(made.strings);
  for (REALstring s : held) REALUnlockString(s);
}

REALstring originalREALBuildString(const void* bytes, int32_t length) {
  auto build = reinterpret_cast<REALBuildStringProc>(
      kvx::hoststrings::lookUp(kvx::hoststrings::current(), &Host::buildString, "REALBuildString"));
  return build ? build(bytes, length) : nullptr;
}

void REALSetStringEncoding(REALstring string, uint32_t tag) {
  auto set = reinterpret_cast<REALSetStringEncodingProc>(
      kvx::hoststrings::lookUp(kvx::hoststrings::current(), &Host::setStringEncoding, "REALSetStringEncoding"));
  if (set) set(string, tag);
}

void REALUnlockString(REALstring string) {
  if (string && !made.strings.empty()) forget(string);
  auto unlock = reinterpret_cast<REALUnlockStringProc>(
      kvx::hoststrings::lookUp(kvx::hoststrings::current(), &Host::unlockString, "REALUnlockString"));
  if (unlock) unlock(string);
}

REALstring REALBuildUnicodeString(const void* bytes, int32_t length, uint32_t tag) {
  if (!bytes || length <= 0) return nullptr;
  makeRoom();
  REALstring s = originalREALBuildString(bytes, length);
  if (!s) return nullptr;
  note(s);
  REALSetStringEncoding(s, tag);
  return s;
}

namespace {
// Texts shorter than this many UTF-16 units are converted in a fixed local buffer.
constexpr CFIndex kShortTextUnits = 100;
constexpr size_t kLocalBufferBytes = 601;
// A UTF-16 unit takes at most three bytes of UTF-8; the heap buffer allows six per unit.
constexpr CFIndex kHeapBytesPerUnit = 6;
}  // namespace

REALstring CFString2RBString(CFStringRef text) {
  if (!text) return nullptr;
  CFIndex units = CFStringGetLength(text);
  if (units <= 0) return nullptr;

  if (units < kShortTextUnits) {
    char local[kLocalBufferBytes];
    std::memset(local, 0, sizeof local);
    if (!CFStringGetCString(text, local, kLocalBufferBytes - 1, kCFStringEncodingUTF8)) return nullptr;
    return REALBuildUnicodeString(local, static_cast<int32_t>(std::strlen(local)), kTagUTF8);
  }

  // The size must be a positive signed 32-bit count; a text too long for that gives nil rather
  // than an overflowed size.
  if (units > INT32_MAX / kHeapBytesPerUnit) return nullptr;
  auto size = static_cast<int32_t>(units * kHeapBytesPerUnit);
  // Freed on every path, a throwing host builder's included.
  std::unique_ptr<char, decltype(&std::free)> heap(static_cast<char*>(std::calloc(static_cast<size_t>(size), 1)),
                                                   &std::free);
  if (!heap) return nullptr;
  REALstring result = nullptr;
  if (CFStringGetCString(text, heap.get(), size, kCFStringEncodingUTF8))
    result = REALBuildUnicodeString(heap.get(), static_cast<int32_t>(std::strlen(heap.get())), kTagUTF8);
  return result;
}
