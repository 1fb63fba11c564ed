#include "System/library.h"

#include "calls/fork.h"

namespace kvx::library {

std::mutex& bindingLock() {
  static std::mutex lock;  // constant-initialised: no guard to be caught in by a fork
  return lock;
}

}  // namespace kvx::library

void kvx::forking::libraries::hold() { kvx::library::bindingLock().lock(); }
void kvx::forking::libraries::release() { kvx::library::bindingLock().unlock(); }
