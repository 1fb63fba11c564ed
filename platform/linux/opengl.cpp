// Hardware-accelerated OpenGL on the Linux machine. Only where a display is connected is EGL
// asked, once per process: a pixel format exists when EGL gives an OpenGL context without a
// configuration caveat whose renderer is not one of Mesa's software rasterisers, and such a
// context reports its extension string. Without a display there is no pixel format.
#include <EGL/egl.h>
#include <dlfcn.h>

#include <cstring>

#include "linux/linux_machine.h"

namespace kvx::platform {
namespace {

struct Probe {
  bool accelerated = false;
  std::string extensions;
};

constexpr unsigned kGLRenderer = 0x1F01, kGLExtensions = 0x1F03;

template <class F>
F* symbol(void* library, const char* name) {
  return reinterpret_cast<F*>(dlsym(library, name));
}

bool softwareRenderer(const char* renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software"})
    if (std::strstr(renderer, name)) return true;
  return false;
}

Probe runProbe() {
  Probe probe;
  // Left loaded once opened: GL drivers are not made to be unloaded.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!egl) return probe;
  auto getDisplay = symbol<decltype(eglGetDisplay)>(egl, "eglGetDisplay");
  auto initialize = symbol<decltype(eglInitialize)>(egl, "eglInitialize");
  auto terminate = symbol<decltype(eglTerminate)>(egl, "eglTerminate");
  auto queryString = symbol<decltype(eglQueryString)>(egl, "eglQueryString");
  auto bindAPI = symbol<decltype(eglBindAPI)>(egl, "eglBindAPI");
  auto chooseConfig = symbol<decltype(eglChooseConfig)>(egl, "eglChooseConfig");
  auto createContext = symbol<decltype(eglCreateContext)>(egl, "eglCreateContext");
  auto makeCurrent = symbol<decltype(eglMakeCurrent)>(egl, "eglMakeCurrent");
  auto destroyContext = symbol<decltype(eglDestroyContext)>(egl, "eglDestroyContext");
  auto getProcAddress = symbol<decltype(eglGetProcAddress)>(egl, "eglGetProcAddress");
  if (!getDisplay || !initialize || !terminate || !queryString || !bindAPI || !chooseConfig || !createContext ||
      !makeCurrent || !destroyContext || !getProcAddress)
    return probe;

  EGLDisplay display = getDisplay(EGL_DEFAULT_DISPLAY);
  EGLint major = 0, minor = 0;
  if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor)) return probe;
  const char* eglExtensions = queryString(display, EGL_EXTENSIONS);
  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_CONFIG_CAVEAT, EGL_NONE, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint configs = 0;
  if (eglExtensions && std::strstr(eglExtensions, "EGL_KHR_surfaceless_context") && bindAPI(EGL_OPENGL_API) &&
      chooseConfig(display, wanted, &config, 1, &configs) && configs == 1) {
    EGLContext context = createContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context != EGL_NO_CONTEXT) {
      using GetString = const unsigned char* (*)(unsigned);
      auto getString = reinterpret_cast<GetString>(getProcAddress("glGetString"));
      if (getString && makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        auto renderer = reinterpret_cast<const char*>(getString(kGLRenderer));
        auto extensions = reinterpret_cast<const char*>(getString(kGLExtensions));
        if (renderer && !softwareRenderer(renderer)) {
          probe.accelerated = true;
          probe.extensions = extensions ? extensions : "";
        }
        makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      destroyContext(display, context);
    }
  }
  terminate(display);
  return probe;
}

const Probe& probe() {
  static const Probe answer = runProbe();
  return answer;
}

}  // namespace

bool LinuxMachine::hasAcceleratedPixelFormat(uint32_t displayMask) {
  bool shown = false;
  for (const Display& d : displays()) shown |= (d.openGLMask & displayMask) != 0;
  return shown && probe().accelerated;
}

bool LinuxMachine::canCreateContext() { return !displays().empty() && probe().accelerated; }

std::string LinuxMachine::glExtensions() { return probe().extensions; }

}  // namespace kvx::platform
