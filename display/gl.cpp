// Whether an OpenGL context for the main display offers fragment programs, the sign of
// hardware-accelerated imaging.
#include "CoreGraphics.h"
#include "OpenGL.h"
#include "host/queries.h"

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
