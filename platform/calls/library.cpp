#include "calls/library.h"

#include "calls/fork.h"

namespace kvx::library {

std::mutex& bindingLock() {
  static std::mutex lock;  // constant-initialised: no guard to be caught in by a fork
  return lock;
}

}  // namespace kvx::library

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "libraries", 400, [] { kvx::forking::take(kvx::library::bindingLock()); },
    [] { kvx::forking::giveBack(kvx::library::bindingLock()); });
}  // namespace
