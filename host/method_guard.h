// The one boundary between the host and the queries. Every method row calls its query through
// `guarded`, which runs it as a numbered call (see calls/scope.h): should anything inside throw
// (memory exhausted, a library's exception), what the call still holds is released and the
// method's neutral value is returned, so no exception ever reaches the host.
#pragma once

#include <type_traits>

#include "calls/scope.h"

namespace kvx::guard {

// Gives back and releases what the call numbered `call` still holds, and makes current again the
// GL context that was current when it began.
void unwind(uint64_t call) noexcept;

template <auto Query, int Neutral>
struct Guarded;

template <class R, class... Args, R (*Query)(Args...), int Neutral>
struct Guarded<Query, Neutral> {
  static R neutral() {
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(Neutral);
    }
  }
  static R call(Args... args) noexcept {
    scope::Call callScope;
    try {
      return Query(args...);
    } catch (...) {
      unwind(callScope.id());
      return neutral();
    }
  }
};

}  // namespace kvx::guard
