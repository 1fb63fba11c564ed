// Slow first-use work (a read, a library load, a probe) done by one thread at a time and under no
// lock: the host's fork never waits for it. Other threads that need its result wait for it to
// land by polling, holding nothing. A child forked meanwhile has only the forking thread, so work
// begun by any other thread is abandoned there and the child does it again; work that the forking
// thread itself had under way (a handler that forked on the thread inside it) is still its own.
// The thread that has the work under way never waits for itself: called again inside it (from a
// signal handler, say), it is told so and answers without the result.
#pragma once

#include <atomic>
#include <cstdint>

namespace kvx::flight {

namespace detail {
// Who has the work under way: a thread's number in the low half, the fork generation it was
// taken in in the high half; 0 when nobody has.
uint64_t token();
inline uint32_t threadOf(uint64_t token) { return static_cast<uint32_t>(token); }
inline uint32_t generationOf(uint64_t token) { return static_cast<uint32_t>(token >> 32); }
// Sleeps a little longer at each call, up to a millisecond; `pause` starts at 0.
void wait(unsigned& pause);
}  // namespace detail

enum class Turn {
  Mine,    // this thread does the work now, and lands it when done
  Inside,  // this thread already has the work under way, further down its stack
  Done,    // the work's result is there
};

class Flight {
 public:
  // Waits until nobody else has the work under way, then takes it, unless `done()` (asked at
  // each step) says that the result is there.
  template <class Done>
  Turn take(Done done) {
    const uint64_t me = detail::token();
    for (unsigned pause = 0;;) {
      if (done()) return Turn::Done;
      uint64_t held = owner_.load(std::memory_order_acquire);
      if (held != 0 && detail::threadOf(held) == detail::threadOf(me)) return Turn::Inside;
      // Free, or taken before a fork by a thread that this child does not have.
      if (held == 0 || detail::generationOf(held) != detail::generationOf(me)) {
        if (!owner_.compare_exchange_weak(held, me, std::memory_order_acq_rel)) continue;
        // The one who landed just before may have left the result.
        if (!done()) return Turn::Mine;
        land();
        return Turn::Done;
      }
      detail::wait(pause);
    }
  }
  // Gives the work up: done, or failed for now.
  void land() { owner_.store(0, std::memory_order_release); }

 private:
  std::atomic<uint64_t> owner_{0};
};

// Lands a flight taken with Turn::Mine when it goes out of scope, whatever the work threw.
class Landing {
 public:
  explicit Landing(Flight& flight) : flight_(flight) {}
  ~Landing() { flight_.land(); }
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

 private:
  Flight& flight_;
};

}  // namespace kvx::flight
