// CGL over the machine: a pixel format exists only where the machine has an accelerated one for
// the requested displays, and a context reports the machine's extension string. Objects are
// counted while they live; the current context is per thread.
#include "OpenGL.h"

#include <dlfcn.h>

#include <memory>

#include "machine.h"

struct _CGLPixelFormatObject {
  uint32_t displayMask = 0;
};

struct _CGLContextObject {
  std::string extensions;
};

namespace kvx::gl {
namespace {

long pixelFormats = 0;
long contexts = 0;
std::vector<Call> log;
std::vector<CGLPixelFormatAttribute> attributes;
thread_local CGLContextObj current = nullptr;

void record(const char* op, const void* object) { log.push_back(Call{op, object}); }

// Attribute lists are short; a list without a terminator within this many entries is refused.
constexpr size_t kMaxAttributes = 64;

}  // namespace

long liveContexts() { return contexts; }
long livePixelFormats() { return pixelFormats; }
const std::vector<Call>& calls() { return log; }
void clearCalls() { log.clear(); }
const std::vector<CGLPixelFormatAttribute>& lastAttributes() { return attributes; }

}  // namespace kvx::gl

using namespace kvx::gl;

CGLContextObj CGLGetCurrentContext() {
  record("GetCurrentContext", current);
  return current;
}

CGLError CGLSetCurrentContext(CGLContextObj context) {
  record("SetCurrentContext", context);
  current = context;
  return kCGLNoError;
}

CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* list, CGLPixelFormatObj* pixelFormat, GLint* count) {
  if (!pixelFormat || !count) return kCGLBadAttribute;
  *pixelFormat = nullptr;
  *count = 0;
  attributes.clear();
  if (!list) return kCGLBadAttribute;
  uint32_t mask = 0;
  for (size_t i = 0;; ++i) {
    if (i >= kMaxAttributes) return kCGLBadAttribute;
    attributes.push_back(list[i]);
    if (list[i] == 0) break;
    if (list[i] != kCGLPFADisplayMask) return kCGLBadAttribute;
    if (++i >= kMaxAttributes) return kCGLBadAttribute;
    attributes.push_back(list[i]);
    mask = static_cast<uint32_t>(list[i]);
  }
  if (kvx::platform::machine().hasAcceleratedPixelFormat(mask)) {
    auto made = std::make_unique<_CGLPixelFormatObject>();
    made->displayMask = mask;
    *pixelFormat = made.release();
    *count = 1;
    ++pixelFormats;
  }
  record("ChoosePixelFormat", *pixelFormat);
  return kCGLNoError;
}

CGLError CGLCreateContext(CGLPixelFormatObj pixelFormat, CGLContextObj, CGLContextObj* context) {
  if (!context) return kCGLBadContext;
  *context = nullptr;
  if (!pixelFormat) {
    record("CreateContext", nullptr);
    return kCGLBadPixelFormat;
  }
  kvx::platform::Machine& m = kvx::platform::machine();
  if (m.canCreateContext()) {
    auto made = std::make_unique<_CGLContextObject>();
    made->extensions = m.glExtensions();
    *context = made.release();
    ++contexts;
  }
  record("CreateContext", *context);
  return *context ? kCGLNoError : kCGLBadMatch;
}

CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pixelFormat) {
  record("DestroyPixelFormat", pixelFormat);
  if (!pixelFormat) return kCGLBadPixelFormat;
  delete pixelFormat;
  --pixelFormats;
  return kCGLNoError;
}

CGLError CGLDestroyContext(CGLContextObj context) {
  record("DestroyContext", context);
  if (!context) return kCGLBadContext;
  if (current == context) current = nullptr;
  delete context;
  --contexts;
  return kCGLNoError;
}

const GLubyte* glGetString(GLenum name) {
  record("GetString", current);
  if (!current || name != GL_EXTENSIONS) return nullptr;
  return reinterpret_cast<const GLubyte*>(current->extensions.c_str());
}

GLboolean gluCheckExtension(const GLubyte* name, const GLubyte* extensions) {
  using Check = GLboolean (*)(const GLubyte*, const GLubyte*);
  // Looked up once per process; the library stays loaded, as a linked one would.
  static const Check check = [] {
    void* glu = dlopen("libGLU.so.1", RTLD_NOW | RTLD_LOCAL);
    return glu ? reinterpret_cast<Check>(dlsym(glu, "gluCheckExtension")) : nullptr;
  }();
  return check ? check(name, extensions) : 0;
}
