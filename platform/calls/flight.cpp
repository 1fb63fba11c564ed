#include "calls/flight.h"

#include <pthread.h>
#include <time.h>

namespace kvx::flight::detail {

namespace {
std::atomic<uint32_t> generation{0};
std::atomic<uint32_t> lastThread{0};
// The dynamic TLS model, as everywhere in the plug-in (see calls/scope.h).
thread_local uint32_t thread = 0;

// A forked child starts a generation: what other threads had under way is abandoned.
void childStarts() { generation.fetch_add(1, std::memory_order_relaxed); }
[[maybe_unused]] const int registered = pthread_atfork(nullptr, nullptr, &childStarts);
}  // namespace

uint64_t token() {
  if (thread == 0) {
    uint32_t n;
    while ((n = lastThread.fetch_add(1, std::memory_order_relaxed) + 1) == 0) {
    }
    thread = n;
  }
  return uint64_t{generation.load(std::memory_order_relaxed)} << 32 | thread;
}

void wait(unsigned& pause) {
  pause = pause == 0 ? 20 : (pause >= 1000 ? 1000 : pause * 2);
  timespec t{0, static_cast<long>(pause) * 1000};
  nanosleep(&t, nullptr);
}

}  // namespace kvx::flight::detail
