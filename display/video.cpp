// Video memory, the framebuffer size the displays report, and whether an OpenGL context for the
// main display offers fragment programs, the sign of hardware-accelerated imaging.
#include "CoreGraphics/CoreGraphics.h"
#include "OpenGL/OpenGL.h"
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

bool MacHasHardwareAcceleratedCoreImageKVX() {
  CGOpenGLDisplayMask mask = CGDisplayIDToOpenGLDisplayMask(CGMainDisplayID());
  const CGLPixelFormatAttribute attributes[] = {kCGLPFADisplayMask, static_cast<CGLPixelFormatAttribute>(mask), 0};

  CGLContextObj previous = CGLGetCurrentContext();
  CGLContextObj context = nullptr;
  bool answer = false;

  CGLPixelFormatObj pixelFormat = nullptr;
  GLint count = 0;
  CGLChoosePixelFormat(attributes, &pixelFormat, &count);
  if (pixelFormat) {
    // The pixel format goes as soon as the context exists; the new context (null on failure)
    // becomes current either way.
    CGLCreateContext(pixelFormat, nullptr, &context);
    CGLDestroyPixelFormat(pixelFormat);
    CGLSetCurrentContext(context);
    if (context) {
      const GLubyte* extensions = glGetString(GL_EXTENSIONS);
      answer = gluCheckExtension(reinterpret_cast<const GLubyte*>("GL_ARB_fragment_program"), extensions) != 0;
    }
  }

  // The context is destroyed while still current; only then is the caller's context restored.
  CGLDestroyContext(context);
  CGLSetCurrentContext(previous);
  return answer;
}
