// The one boundary between the host and the queries. Every method row calls its query through
// `guarded`, which runs it as a numbered call (see calls/scope.h): should anything inside throw
// (memory exhausted, a library's exception), what the call still holds is released and the
// method's neutral value is returned, so no exception ever reaches the host. Each host that starts
// the plug-in has rows of its own (`Slot`): the call answers that host, whose entry points build
// and give back its strings.
#pragma once

#include <type_traits>

#include "calls/scope.h"
#include "host/host_strings.h"

namespace kvx::guard {

// Gives back and releases what the call numbered `call` still holds, and makes current again the
// GL context that was current when it began.
void unwind(uint64_t call) noexcept;

template <auto Query, int Neutral, int Slot>
struct Guarded;

template <class R, class... Args, R (*Query)(Args...), int Neutral, int Slot>
struct Guarded<Query, Neutral, Slot> {
  static_assert(Slot >= 0 && Slot < hoststrings::kHosts, "a host slot");
  static R neutral() {
    if constexpr (std::is_pointer_v<R>) {
      return nullptr;
    } else {
      return static_cast<R>(Neutral);
    }
  }
  static R call(Args... args) noexcept {
    scope::Call callScope(&hoststrings::hosts[Slot]);
    try {
      return Query(args...);
    } catch (...) {
      unwind(callScope.id());
      return neutral();
    }
  }
};

}  // namespace kvx::guard
