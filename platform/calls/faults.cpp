#include "calls/faults.h"

#include <atomic>
#include <new>

namespace kvx::faults {
namespace {
std::atomic<bool> isArmed{false};
std::atomic<long> target{0};
std::atomic<long> counted{0};
std::atomic<Mode> failMode{Mode::Fail};
}  // namespace

void arm(long nth, Mode mode) {
  target = nth;
  counted = 0;
  failMode = mode;
  isArmed = true;
}

void disarm() { isArmed = false; }

long crossings() { return counted; }

bool crossing() {
  if (!isArmed.load(std::memory_order_relaxed)) return false;
  long n = ++counted;
  long wanted = target.load();
  if (wanted != 0 && n != wanted) return false;
  if (failMode.load() == Mode::Throw) throw std::bad_alloc();
  return true;
}

}  // namespace kvx::faults
