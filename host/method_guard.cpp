#include "host/method_guard.h"

#include "CoreFoundation/counts.h"
#include "IOKit/counts.h"
#include "OpenGL/OpenGL.h"
#include "host/host_strings.h"
#include "host/process_state.h"

namespace kvx::guard {

void unwind(uint64_t call) noexcept {
  try {
    kvx::hoststrings::giveBackMadeIn(call);
    kvx::iokit::releaseMadeIn(call);
    // The Carbon framework is kept for the life of the process once loaded.
    kvx::cf::releaseMadeIn(call, CarbonFramework.load());
    kvx::gl::destroyMadeIn(call);
  } catch (...) {
    // Nothing more can be done without memory; the host is still not taken down.
  }
}

}  // namespace kvx::guard
