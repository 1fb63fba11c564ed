// CGL contexts and pixel formats, glGetString and gluCheckExtension as the queries use them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef uint32_t GLenum;
typedef int32_t GLint;
typedef unsigned char GLubyte;
typedef unsigned char GLboolean;

enum : GLenum { GL_EXTENSIONS = 0x1F03 };

typedef struct _CGLContextObject* CGLContextObj;
typedef struct _CGLPixelFormatObject* CGLPixelFormatObj;
typedef int32_t CGLPixelFormatAttribute;
typedef int32_t CGLError;

enum : CGLPixelFormatAttribute { kCGLPFADisplayMask = 84 };
enum : CGLError {
  kCGLNoError = 0,
  kCGLBadAttribute = 10000,
  kCGLBadPixelFormat = 10002,
  kCGLBadContext = 10004,
  kCGLBadMatch = 10010,
};

// The calling thread's current context; null allowed.
CGLContextObj CGLGetCurrentContext();
CGLError CGLSetCurrentContext(CGLContextObj context);
// Sets *pixelFormat to a new pixel format matching the zero-terminated attribute list, or to
// null (and *count to 0) when none matches.
CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attributes, CGLPixelFormatObj* pixelFormat, GLint* count);
// Sets *context to a new context (share: null or a context to share objects with), or to null.
CGLError CGLCreateContext(CGLPixelFormatObj pixelFormat, CGLContextObj share, CGLContextObj* context);
CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pixelFormat);
// Destroying the current context leaves the thread with no current context.
CGLError CGLDestroyContext(CGLContextObj context);

// A string of the current context (GL_EXTENSIONS: the names, separated by spaces), owned by the
// context; null without a current context or for an unknown name.
const GLubyte* glGetString(GLenum name);

// GLU 1.3: true when `name` is one of the whole space-separated names of `extensions`. Answered
// by the system's GLU, which is bound at first use like a weakly linked library: where it is
// missing the plug-in still loads, and no extension is found.
GLboolean gluCheckExtension(const GLubyte* name, const GLubyte* extensions);

// What the stand-in holds and, for tests, what it did.
namespace kvx::gl {

struct Call {
  std::string op;                // "ChoosePixelFormat", "CreateContext", "DestroyPixelFormat", "SetCurrentContext",
                                 // "GetString", "DestroyContext", "GetCurrentContext"
  const void* object = nullptr;  // the pixel format or context the call was given or made
};

long liveContexts();
long livePixelFormats();
// Tests only: from startRecording on, the calls (at most 256) and the attribute list of the last
// CGLChoosePixelFormat (terminator included, or as far as it was read) are kept; nothing is kept
// otherwise.
void startRecording();
void stopRecording();
std::vector<Call> calls();
std::vector<CGLPixelFormatAttribute> lastAttributes();

// Frees every pixel format and context that the method call numbered `call` made and that still
// lives, and makes current again the context that was current before the call changed it: for a
// call cut short by an exception.
void destroyMadeIn(uint64_t call);

}  // namespace kvx::gl
