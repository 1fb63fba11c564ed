// The framebuffer services that the display system holds, one per display, handed to the
// CoreGraphics stand-in (they are not the caller's and are not counted).
#pragma once

#include <cstdint>

#include "IOKit/IOKit.h"
#include "machine/machine.h"

namespace kvx::iokit {

// The framebuffer service of a display as the display system holds it: one handle per display
// identifier for the life of the process, answering from `framebuffer` as last given.
io_service_t displayService(uint32_t displayId, const platform::RegistryEntry& framebuffer);

}  // namespace kvx::iokit
