/*
 * While armed, counts crossings and compares each new count with the target to choose a failure, a
 * throw or a callback.
 */
#include "calls/faults.h"

#include <atomic>
#include <new>

namespace kvx::faults {
namespace {
std::atomic<bool> isArmed{false};
std::atomic<long> target{0};
std::atomic<long> counted{0};
std::atomic<Mode> failMode{Mode::Fail};
std::atomic<void (*)()> toCall{nullptr};
}  // namespace

void arm(long nth, Mode mode, void (*call)()) {
  target = nth;
  counted = 0;
  failMode = mode;
  toCall = call;
  isArmed = true;
}

// The count stays readable until the next arm.
void disarm() { isArmed = false; }

long crossings() { return counted; }

bool crossing() {
  if (!isArmed.load(std::memory_order_relaxed)) return false;
  long n = ++counted;
  long wanted = target.load();
  // Equality, not a threshold: with target 3, the third crossing acts and the fourth passes again.
  if (wanted != 0 && n != wanted) return false;
  switch (failMode.load()) {
    case Mode::Throw: throw std::bad_alloc();
    case Mode::Call:
      if (void (*call)() = toCall.load()) call();
      return false;
    case Mode::Fail: break;
  }
  return true;
}

}  // namespace kvx::faults
