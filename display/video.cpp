// Video memory: the framebuffer size the displays report.
#include "CoreGraphics.h"
#include "host/queries.h"

// The value of the last display, in list order, whose "IOFBMemorySize" is a number; 0 when none.
int64_t MacVRAMSizeKVX() {
  constexpr UInt32 kMaxDisplays = 32;
  CGDirectDisplayID displays[kMaxDisplays];
  CGDisplayCount count = 0;
  CGGetActiveDisplayList(kMaxDisplays, displays, &count);
  if (count == 0) return 0;
  if (count > kMaxDisplays) count = kMaxDisplays;
  int64_t result = 0;
  for (CGDisplayCount i = 0; i < count; ++i) {
    io_service_t framebuffer = CGDisplayIOServicePort(displays[i]);
    CFTypeRef property = IORegistryEntryCreateCFProperty(framebuffer, CFSTR("IOFBMemorySize"), kCFAllocatorDefault, 0);
    if (!property) continue;
    if (CFGetTypeID(property) == CFNumberGetTypeID()) {
      SInt64 value = 0;
      CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberSInt64Type, &value);
      result = value;
    }
    CFRelease(property);
  }
  return result;
}
