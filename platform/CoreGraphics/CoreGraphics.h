// Core Graphics displays as the queries use them.
#pragma once

#include "IOKit/IOKit.h"

typedef UInt32 CGDirectDisplayID;
typedef UInt32 CGOpenGLDisplayMask;
typedef SInt32 CGError;
typedef UInt32 CGDisplayCount;
enum : CGError { kCGErrorSuccess = 0, kCGErrorFailure = 1000 };

// Fills at most `capacity` active displays, main display first, and sets the count.
CGError CGGetActiveDisplayList(UInt32 capacity, CGDirectDisplayID* displays, CGDisplayCount* count);
// The framebuffer service of a display. Owned by the display system: the caller does not
// release it.
io_service_t CGDisplayIOServicePort(CGDirectDisplayID display);
CGDirectDisplayID CGMainDisplayID();
CGOpenGLDisplayMask CGDisplayIDToOpenGLDisplayMask(CGDirectDisplayID display);
