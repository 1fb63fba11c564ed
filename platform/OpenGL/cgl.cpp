// CGL over the machine: a pixel format exists only where the machine has an accelerated one for
// the requested displays, and a context reports the machine's extension string. Objects are
// known while they live, so that freeing what is not an object is refused; the current context
// is per thread.
#include "OpenGL/OpenGL.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "calls/fork.h"
#include "calls/library.h"
#include "calls/scope.h"

#include "kvx_libraries.h"
#include "machine/machine.h"

struct _CGLPixelFormatObject {
  uint32_t displayMask = 0;
  uint64_t call = 0;  // the method call that made it
};

struct _CGLContextObject {
  std::string extensions;
  uint64_t call = 0;
};

namespace kvx::gl {
namespace {

// Live objects, shared by every thread; each is known so that a call cut short can free what it
// made.
struct Objects {
  std::mutex lock;
  std::set<CGLPixelFormatObj> pixelFormats;
  std::set<CGLContextObj> contexts;
};
Objects& objects() {
  static auto* o = new Objects;
  return *o;
}
using Guard = std::lock_guard<std::mutex>;

thread_local CGLContextObj current = nullptr;
// The context that was current before this thread's method call first changed it.
struct Before {
  uint64_t call = 0;
  CGLContextObj context = nullptr;
};
thread_local Before before;

// The test-only record of calls: off unless a test starts it, and bounded when on, so the product
// keeps nothing per call.
constexpr size_t kMaxRecorded = 256;
std::atomic<bool> recording{false};
struct Record {
  std::mutex lock;
  std::vector<Call> calls;
  std::vector<CGLPixelFormatAttribute> attributes;
};
Record& record() {
  static auto* r = new Record;
  return *r;
}

void note(const char* op, const void* object) {
  if (!recording.load(std::memory_order_relaxed)) return;
  Record& r = record();
  Guard g(r.lock);
  if (r.calls.size() < kMaxRecorded) r.calls.push_back(Call{op, object});
}

void noteAttributes(const CGLPixelFormatAttribute* list, size_t count) {
  if (!recording.load(std::memory_order_relaxed)) return;
  Record& r = record();
  Guard g(r.lock);
  r.attributes.assign(list, list + count);
}

// Takes out of `live` the objects that the call numbered `call` made.
template <class T>
std::vector<T> takeMadeIn(std::set<T>& live, uint64_t call) {
  std::vector<T> taken;
  for (auto it = live.begin(); it != live.end();) {
    if ((*it)->call == call) {
      taken.push_back(*it);
      it = live.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Attribute lists are short; a list without a terminator within this many entries is refused.
constexpr size_t kMaxAttributes = 64;

}  // namespace

long liveContexts() {
  Objects& o = objects();
  Guard g(o.lock);
  return static_cast<long>(o.contexts.size());
}
long livePixelFormats() {
  Objects& o = objects();
  Guard g(o.lock);
  return static_cast<long>(o.pixelFormats.size());
}

void startRecording() {
  Record& r = record();
  Guard g(r.lock);
  r.calls.clear();
  r.attributes.clear();
  recording = true;
}
void stopRecording() { recording = false; }
std::vector<Call> calls() {
  Record& r = record();
  Guard g(r.lock);
  return r.calls;
}
std::vector<CGLPixelFormatAttribute> lastAttributes() {
  Record& r = record();
  Guard g(r.lock);
  return r.attributes;
}

void destroyMadeIn(uint64_t call) {
  if (call == 0) return;
  std::vector<CGLPixelFormatObj> formats;
  std::vector<CGLContextObj> contexts;
  {
    Objects& o = objects();
    Guard g(o.lock);
    formats = takeMadeIn(o.pixelFormats, call);
    contexts = takeMadeIn(o.contexts, call);
  }
  for (CGLPixelFormatObj f : formats) delete f;
  for (CGLContextObj c : contexts) delete c;
  if (before.call == call) current = before.context;
}

}  // namespace kvx::gl

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "cgl", 700,
    [] {
      kvx::forking::take(kvx::gl::objects().lock);
      kvx::forking::take(kvx::gl::record().lock);
    },
    [] {
      kvx::forking::giveBack(kvx::gl::record().lock);
      kvx::forking::giveBack(kvx::gl::objects().lock);
    });
}  // namespace

using namespace kvx::gl;

CGLContextObj CGLGetCurrentContext() {
  note("GetCurrentContext", current);
  return current;
}

CGLError CGLSetCurrentContext(CGLContextObj context) {
  note("SetCurrentContext", context);
  uint64_t call = kvx::scope::current();
  if (call != 0 && before.call != call) before = Before{call, current};
  current = context;
  return kCGLNoError;
}

CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* list, CGLPixelFormatObj* pixelFormat, GLint* count) {
  if (!pixelFormat || !count) return kCGLBadAttribute;
  *pixelFormat = nullptr;
  *count = 0;
  if (!list) return kCGLBadAttribute;
  uint32_t mask = 0;
  size_t length = 0;
  bool terminated = false;
  while (length < kMaxAttributes && !terminated) {
    CGLPixelFormatAttribute a = list[length++];
    if (a == 0) {
      terminated = true;
    } else if (a != kCGLPFADisplayMask || length >= kMaxAttributes) {
      noteAttributes(list, length);
      return kCGLBadAttribute;
    } else {
      mask = static_cast<uint32_t>(list[length++]);
    }
  }
  noteAttributes(list, length);
  if (!terminated) return kCGLBadAttribute;
  if (kvx::platform::machine().hasAcceleratedPixelFormat(mask)) {
    auto made = std::make_unique<_CGLPixelFormatObject>();
    made->displayMask = mask;
    made->call = kvx::scope::current();
    Objects& o = objects();
    Guard g(o.lock);
    o.pixelFormats.insert(made.get());
    *pixelFormat = made.release();
    *count = 1;
  }
  note("ChoosePixelFormat", *pixelFormat);
  return kCGLNoError;
}

CGLError CGLCreateContext(CGLPixelFormatObj pixelFormat, CGLContextObj, CGLContextObj* context) {
  if (!context) return kCGLBadContext;
  *context = nullptr;
  if (!pixelFormat) {
    note("CreateContext", nullptr);
    return kCGLBadPixelFormat;
  }
  kvx::platform::Machine& m = kvx::platform::machine();
  if (m.canCreateContext()) {
    auto made = std::make_unique<_CGLContextObject>();
    made->extensions = m.glExtensions();
    made->call = kvx::scope::current();
    Objects& o = objects();
    Guard g(o.lock);
    o.contexts.insert(made.get());
    *context = made.release();
  }
  note("CreateContext", *context);
  return *context ? kCGLNoError : kCGLBadMatch;
}

CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pixelFormat) {
  note("DestroyPixelFormat", pixelFormat);
  if (!pixelFormat) return kCGLBadPixelFormat;
  {
    Objects& o = objects();
    Guard g(o.lock);
    if (!o.pixelFormats.erase(pixelFormat)) return kCGLBadPixelFormat;
  }
  delete pixelFormat;
  return kCGLNoError;
}

CGLError CGLDestroyContext(CGLContextObj context) {
  note("DestroyContext", context);
  if (!context) return kCGLBadContext;
  {
    Objects& o = objects();
    Guard g(o.lock);
    if (!o.contexts.erase(context)) return kCGLBadContext;
  }
  if (current == context) current = nullptr;
  delete context;
  return kCGLNoError;
}

const GLubyte* glGetString(GLenum name) {
  note("GetString", current);
  if (!current || name != GL_EXTENSIONS) return nullptr;
  return reinterpret_cast<const GLubyte*>(current->extensions.c_str());
}

namespace {
struct Glu {
  GLboolean (*checkExtension)(const GLubyte*, const GLubyte*) = nullptr;
};
bool fill(void* library, Glu& glu) { return kvx::library::bind(library, "gluCheckExtension", glu.checkExtension); }
// Bound at the first use that can load GLU; the library then stays loaded, as a linked one would.
kvx::library::Bound<Glu> glu(kvx::libraries::kGlu, fill);
}  // namespace

GLboolean gluCheckExtension(const GLubyte* name, const GLubyte* extensions) {
  const Glu* bound = glu.get();
  return bound ? bound->checkExtension(name, extensions) : 0;
}
