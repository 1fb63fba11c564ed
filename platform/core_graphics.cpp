// Display list, main display and OpenGL display masks, answered by the machine.
#include "CoreGraphics.h"
#include "iokit_counts.h"
#include "machine.h"

// Display queries ask the machine for its list afresh on each call and keep nothing between calls.
// The port and mask lookups search that list by id, and an unknown id gives a null port or a zero
// mask.
CGError CGGetActiveDisplayList(UInt32 capacity, CGDirectDisplayID* displays, CGDisplayCount* count) {
  if (!count) return kCGErrorFailure;
  std::vector<kvx::platform::Display> list = kvx::platform::machine().displays();
  UInt32 n = 0;
  for (const auto& d : list) {
    // Capacity limits the count even when displays is null: three displays with capacity 2 report
    // 2.
    if (n == capacity) break;
    if (displays) displays[n] = d.id;
    ++n;
  }
  *count = n;
  return kCGErrorSuccess;
}

io_service_t CGDisplayIOServicePort(CGDirectDisplayID display) {
  for (const auto& d : kvx::platform::machine().displays())
    if (d.id == display) return kvx::iokit::displayService(d.id, d.framebuffer);
  return MACH_PORT_NULL;
}

CGDirectDisplayID CGMainDisplayID() {
  std::vector<kvx::platform::Display> list = kvx::platform::machine().displays();
  return list.empty() ? 0 : list.front().id;
}

CGOpenGLDisplayMask CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display) {
  for (const auto& d : kvx::platform::machine().displays())
    if (d.id == display) return d.openGLMask;
  return 0;
}
