#include "host/method_guard.h"

#include "OpenGL.h"
#include "cf/cf_counts.h"
#include "host/host_strings.h"
#include "host/process_state.h"
#include "iokit_counts.h"

namespace kvx::guard {

void* currentContext() noexcept { return kvx::gl::currentOfThisThread(); }

void begin() noexcept { kvx::hoststrings::beginCall(); }

void unwind(uint64_t call, void* context) noexcept {
  try {
    kvx::hoststrings::giveBackMadeInCall();
    kvx::iokit::releaseMadeIn(call);
    // The Carbon framework is kept for the life of the process once loaded.
    kvx::cf::releaseMadeIn(call, CarbonFramework.load());
    kvx::gl::destroyMadeIn(call, static_cast<CGLContextObj>(context));
  } catch (...) {
    // Nothing more can be done without memory; the host is still not taken down.
  }
}

}  // namespace kvx::guard
