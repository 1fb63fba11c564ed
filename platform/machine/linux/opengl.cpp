// Hardware-accelerated OpenGL on the Linux machine. Only where a display is connected and a render
// node of a hardware driver exists (the display scan tells both) is EGL asked, once per process: a
// pixel format exists when EGL gives an OpenGL context without a configuration caveat whose
// renderer is not one of Mesa's software rasterisers, and such a context reports its extension
// string. Without a display there is no pixel format.
//
// EGL is asked only through platforms that need no display server: a device of its own
// (EGL_EXT_platform_device), else Mesa's surfaceless platform. The default display is never
// opened, since it may connect to an X11 or Wayland server, and one that accepts the connection
// and never answers would hold the host's thread for ever.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "calls/fork.h"
#include "kvx_libraries.h"
#include "machine/linux/kept.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/opengl.h"

namespace kvx::platform {
namespace {

constexpr unsigned kGLRenderer = 0x1F01, kGLExtensions = 0x1F03;
constexpr EGLint kMaxDevices = 16;

template <class F>
F* symbol(void* library, const char* name) {
  return reinterpret_cast<F*>(dlsym(library, name));
}

bool softwareRenderer(const char* renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

// Whether a space-separated extension list names `name` whole.
bool hasExtension(const char* list, const char* name) {
  if (!list) return false;
  size_t length = std::strlen(name);
  for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length)
    if ((at == list || at[-1] == ' ') && (at[length] == ' ' || at[length] == '\0')) return true;
  return false;
}

struct Egl {
  decltype(eglInitialize)* initialize = nullptr;
  decltype(eglTerminate)* terminate = nullptr;
  decltype(eglQueryString)* queryString = nullptr;
  decltype(eglBindAPI)* bindAPI = nullptr;
  decltype(eglChooseConfig)* chooseConfig = nullptr;
  decltype(eglCreateContext)* createContext = nullptr;
  decltype(eglMakeCurrent)* makeCurrent = nullptr;
  decltype(eglDestroyContext)* destroyContext = nullptr;
  decltype(eglGetProcAddress)* getProcAddress = nullptr;
  decltype(eglQueryAPI)* queryAPI = nullptr;
  decltype(eglGetCurrentContext)* currentContext = nullptr;
  decltype(eglGetCurrentDisplay)* currentDisplay = nullptr;
  decltype(eglGetCurrentSurface)* currentSurface = nullptr;
  PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay = nullptr;
  PFNEGLQUERYDEVICESEXTPROC queryDevices = nullptr;
  PFNEGLQUERYDEVICESTRINGEXTPROC queryDeviceString = nullptr;

  bool load(void* library) {
    initialize = symbol<decltype(eglInitialize)>(library, "eglInitialize");
    terminate = symbol<decltype(eglTerminate)>(library, "eglTerminate");
    queryString = symbol<decltype(eglQueryString)>(library, "eglQueryString");
    bindAPI = symbol<decltype(eglBindAPI)>(library, "eglBindAPI");
    chooseConfig = symbol<decltype(eglChooseConfig)>(library, "eglChooseConfig");
    createContext = symbol<decltype(eglCreateContext)>(library, "eglCreateContext");
    makeCurrent = symbol<decltype(eglMakeCurrent)>(library, "eglMakeCurrent");
    destroyContext = symbol<decltype(eglDestroyContext)>(library, "eglDestroyContext");
    getProcAddress = symbol<decltype(eglGetProcAddress)>(library, "eglGetProcAddress");
    queryAPI = symbol<decltype(eglQueryAPI)>(library, "eglQueryAPI");
    currentContext = symbol<decltype(eglGetCurrentContext)>(library, "eglGetCurrentContext");
    currentDisplay = symbol<decltype(eglGetCurrentDisplay)>(library, "eglGetCurrentDisplay");
    currentSurface = symbol<decltype(eglGetCurrentSurface)>(library, "eglGetCurrentSurface");
    if (!initialize || !terminate || !queryString || !bindAPI || !chooseConfig || !createContext || !makeCurrent ||
        !destroyContext || !getProcAddress || !queryAPI || !currentContext || !currentDisplay || !currentSurface)
      return false;
    getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(getProcAddress("eglGetPlatformDisplayEXT"));
    queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(getProcAddress("eglQueryDevicesEXT"));
    queryDeviceString = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(getProcAddress("eglQueryDeviceStringEXT"));
    return true;
  }
};

// What the calling thread had bound and current in EGL before the probe (the host may use EGL
// on it): the probe gives it back as it found it.
class ThreadState {
 public:
  explicit ThreadState(const Egl& egl)
      : egl_(egl),
        api_(egl.queryAPI()),
        context_(egl.currentContext()),
        display_(egl.currentDisplay()),
        draw_(egl.currentSurface(EGL_DRAW)),
        read_(egl.currentSurface(EGL_READ)) {}
  ~ThreadState() {
    // The host's context, if it had one, is made current again only after the API it was
    // current under is bound again (OpenGL and OpenGL ES contexts are current per API).
    egl_.bindAPI(api_);
    if (context_ != EGL_NO_CONTEXT) egl_.makeCurrent(display_, draw_, read_, context_);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;

 private:
  const Egl& egl_;
  EGLenum api_;
  EGLContext context_;
  EGLDisplay display_;
  EGLSurface draw_, read_;
};

// The renderer of an OpenGL context on an initialised display, if it is an accelerated one.
sysfacts::GLProbe rendererOf(const Egl& egl, EGLDisplay display) {
  sysfacts::GLProbe probe;
  ThreadState hostState(egl);
  const char* extensions = egl.queryString(display, EGL_EXTENSIONS);
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_CONFIG_CAVEAT, EGL_NONE, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (!hasExtension(extensions, "EGL_KHR_surfaceless_context") || !egl.bindAPI(EGL_OPENGL_API) ||
      !egl.chooseConfig(display, wanted, &config, 1, &configs) || configs != 1)
    return probe;
  EGLContext context = egl.createContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) return probe;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(egl.getProcAddress("glGetString"));
  if (getString && egl.makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
    auto renderer = reinterpret_cast<const char*>(getString(kGLRenderer));
    auto glExtensions = reinterpret_cast<const char*>(getString(kGLExtensions));
    if (renderer && !softwareRenderer(renderer)) {
      probe.accelerated = true;
      probe.extensions = glExtensions ? glExtensions : "";
    }
    egl.makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  egl.destroyContext(display, context);
  return probe;
}

// A display that cannot be initialised for want of a descriptor or of memory (the driver opens
// its device and libraries then) makes the probe incomplete.
sysfacts::GLProbe tryDisplay(const Egl& egl, EGLDisplay display, bool& complete) {
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY) return {};
  // A platform display is one per device, shared with the host: one the host has initialised
  // already (its version answers) is used as it is and never terminated under it.
  bool hostsAlready = egl.queryString(display, EGL_VERSION) != nullptr;
  errno = 0;
  if (!hostsAlready && !egl.initialize(display, &major, &minor)) {
    if (sysfacts::resourcesShort()) complete = false;
    return {};
  }
  sysfacts::GLProbe probe = rendererOf(egl, display);
  if (!hostsAlready) egl.terminate(display);
  return probe;
}

}  // namespace

sysfacts::Reading<sysfacts::GLProbe> sysfacts::probeGL() {
  // Left loaded once opened: GL drivers are not made to be unloaded. A library that cannot be
  // loaded now (not installed, no descriptor free) is asked for again at the next probe.
  void* library = dlopen(kvx::libraries::kEgl, RTLD_NOW | RTLD_LOCAL);
  if (!library) return {{}, false};
  Egl egl;
  if (!egl.load(library) || !egl.getPlatformDisplay) return {};
  bool complete = true;
  // The client extensions: asked of no display, which connects to nothing.
  const char* client = egl.queryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);

  if (hasExtension(client, "EGL_EXT_platform_device") && egl.queryDevices) {
    EGLDeviceEXT devices[kMaxDevices];
    EGLint count = 0;
    if (egl.queryDevices(kMaxDevices, devices, &count)) {
      for (EGLint i = 0; i < count && i < kMaxDevices; ++i) {
        // Mesa's software device renders on the processor: not worth starting.
        if (egl.queryDeviceString &&
            hasExtension(egl.queryDeviceString(devices[i], EGL_EXTENSIONS), "EGL_MESA_device_software"))
          continue;
        GLProbe probe = tryDisplay(egl, egl.getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr), complete);
        if (probe.accelerated) return {probe, true};
      }
    }
  }
  GLProbe probe;
  if (hasExtension(client, "EGL_MESA_platform_surfaceless"))
    probe =
        tryDisplay(egl, egl.getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), complete);
  return {probe, complete || probe.accelerated};
}

// The probe's answer, kept for the process once complete (the GL drivers are the process's,
// whatever the machine's root).
sysfacts::KeptFact<sysfacts::GLProbe, false>& sysfacts::keptGLProbe() {
  static KeptFact<GLProbe, false> kept;
  return kept;
}

}  // namespace kvx::platform

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "gl", 300, [] { kvx::forking::take(kvx::platform::sysfacts::keptGLProbe().lock()); },
    [] { kvx::forking::giveBack(kvx::platform::sysfacts::keptGLProbe().lock()); });
}  // namespace

namespace kvx::platform {
namespace {

sysfacts::GLProbe keptProbe() { return sysfacts::keptGLProbe().get(sysfacts::probeGL); }

// The displays of the machine's last scan (a scan now if it has made none).
void ensureScanned(LinuxMachine& m, const sysfacts::Kept& kept) {
  if (!kept.scanned) m.displays();
}

}  // namespace

bool LinuxMachine::hasAcceleratedPixelFormat(uint32_t displayMask) {
  ensureScanned(*this, *kept_);
  bool shown = (kept_->shownMasks & displayMask) != 0;
  return shown && kept_->hardwareRenderNode && keptProbe().accelerated;
}

bool LinuxMachine::canCreateContext() {
  ensureScanned(*this, *kept_);
  return kept_->anyShown && kept_->hardwareRenderNode && keptProbe().accelerated;
}

std::string LinuxMachine::glExtensions() { return keptProbe().extensions; }

}  // namespace kvx::platform
