// Display list, main display and OpenGL display masks, answered by the machine. The list and the
// main display are scanned afresh (displays come and go); the look-ups by display identifier
// answer from the last scan, so a query that walks the list scans the displays once.
#include <mutex>

#include "CoreGraphics/CoreGraphics.h"
#include "IOKit/display_service.h"
#include "calls/fork.h"
#include "machine/machine.h"

namespace {

using kvx::platform::Display;

class LastScan {
 public:
  // Scans the machine's displays and keeps them.
  std::vector<Display> scan() {
    unsigned generation = kvx::platform::machineGeneration();
    std::vector<Display> list = kvx::platform::machine().displays();
    std::lock_guard<std::mutex> hold(lock_);
    displays_ = list;
    generation_ = generation;
    kept_ = true;
    return list;
  }
  // Calls `use` with the kept display of that identifier; false when there is none. The displays
  // are scanned first only when nothing was kept from the machine now installed.
  template <class Use>
  bool find(CGDirectDisplayID id, Use use) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (kept_ && generation_ == kvx::platform::machineGeneration()) return pick(id, use);
    }
    scan();
    std::lock_guard<std::mutex> hold(lock_);
    return pick(id, use);
  }
  std::mutex& lock() { return lock_; }

 private:
  template <class Use>
  bool pick(CGDirectDisplayID id, Use& use) {
    for (const Display& d : displays_)
      if (d.id == id) {
        use(d);
        return true;
      }
    return false;
  }

  std::mutex lock_;
  std::vector<Display> displays_;
  unsigned generation_ = 0;
  bool kept_ = false;
};

LastScan& lastScan() {
  static LastScan kept;
  return kept;
}

}  // namespace

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "displays", 600, [] { kvx::forking::take(lastScan().lock()); }, [] { kvx::forking::giveBack(lastScan().lock()); });
}  // namespace

CGError CGGetActiveDisplayList(UInt32 capacity, CGDirectDisplayID* displays, CGDisplayCount* count) {
  if (!count) return kCGErrorFailure;
  std::vector<Display> list = lastScan().scan();
  UInt32 n = 0;
  for (const auto& d : list) {
    if (n == capacity) break;
    if (displays) displays[n] = d.id;
    ++n;
  }
  *count = n;
  return kCGErrorSuccess;
}

io_service_t CGDisplayIOServicePort(CGDirectDisplayID display) {
  kvx::platform::RegistryEntry framebuffer;
  if (!lastScan().find(display, [&](const Display& d) { framebuffer = d.framebuffer; })) return MACH_PORT_NULL;
  return kvx::iokit::displayService(display, framebuffer);
}

CGDirectDisplayID CGMainDisplayID() {
  std::vector<Display> list = lastScan().scan();
  return list.empty() ? 0 : list.front().id;
}

CGOpenGLDisplayMask CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display) {
  CGOpenGLDisplayMask mask = 0;
  lastScan().find(display, [&](const Display& d) { mask = d.openGLMask; });
  return mask;
}
