/*
 * Hands out separate blocks of 2^40 call numbers, the first starting at 2^40.
 */
#include "calls/scope.h"

#include <atomic>

namespace kvx::scope::detail {

uint64_t freshRange() {
  static std::atomic<uint64_t> ranges{0};
  return ++ranges * kRange;
}

}  // namespace kvx::scope::detail
