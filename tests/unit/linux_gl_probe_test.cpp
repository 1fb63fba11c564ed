// The GL probe asks EGL only through platforms that need no display server: with DISPLAY and
// WAYLAND_DISPLAY naming servers that accept a connection and never answer, it still returns.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/queries.h"
#include "machine/linux/opengl.h"
#include "unit/linux_tree.h"

namespace {

using namespace linuxtree;

// A UNIX socket that listens and never says a word: the kernel completes each connection, so a
// client that waits for the server's greeting waits for ever.
class SilentServer {
 public:
  // `path` starting with '@' is an abstract socket name.
  explicit SilentServer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (path[0] == '@') address.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd_, 16) == 0;
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

struct Servers {
  Tree runtime;
  std::unique_ptr<SilentServer> wayland, x11;
  std::string display;
  Servers() {
    wayland = std::make_unique<SilentServer>(runtime.root() + "/wayland-silent");
    // X11 clients try the abstract socket of the display number first.
    for (int n = 4000 + ::getpid() % 1000; n < 6000; ++n) {
      x11 = std::make_unique<SilentServer>("@/tmp/.X11-unix/X" + std::to_string(n));
      if (x11->ok()) {
        display = ":" + std::to_string(n);
        break;
      }
    }
  }
  // Points the child's environment at the silent servers.
  void aim(const char* eglPlatform) const {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.root().c_str(), 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-silent", 1);
    if (eglPlatform) ::setenv("EGL_PLATFORM", eglPlatform, 1);
    else ::unsetenv("EGL_PLATFORM");
  }
};

constexpr int kBoundSeconds = 30;

TEST(LinuxGLProbe, NeverWaitsOnADisplayServer) {
  Servers servers;
  ASSERT_TRUE(servers.wayland->ok());
  ASSERT_FALSE(servers.display.empty());
  for (const char* platform : {static_cast<const char*>(nullptr), "x11", "wayland"}) {
    SCOPED_TRACE(platform ? platform : "no EGL_PLATFORM");
    std::optional<std::string> answer = inChild(kBoundSeconds, [&] {
      servers.aim(platform);
      kvx::platform::sysfacts::GLProbe probe = kvx::platform::sysfacts::probeGL().value;
      return std::string(probe.accelerated ? "accelerated" : "not accelerated");
    });
    EXPECT_TRUE(answer) << "the probe did not return within " << kBoundSeconds << " s";
  }
}

// A render node whose device is bound to `driver`.
void addRenderNode(const Tree& tree, const std::string& driver) {
  tree.folder("/sys/bus/pci/drivers/" + driver);
  tree.folder("/sys/devices/pci0000:00/0000:00:02.0/drm/renderD128");
  tree.link("/sys/devices/pci0000:00/0000:00:02.0/driver", "../../../bus/pci/drivers/" + driver);
  tree.link("/sys/devices/pci0000:00/0000:00:02.0/drm/renderD128/device", "../../../0000:00:02.0");
  tree.link("/sys/class/drm/renderD128", "../../devices/pci0000:00/0000:00:02.0/drm/renderD128");
}

bool eglLoaded() {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (egl) dlclose(egl);
  return egl != nullptr;
}

// With a connected display but no render node of a hardware driver (none at all, or only the
// kernel's virtual ones), the answer is false and EGL is never loaded: it could offer only a
// software rasteriser.
TEST(LinuxGLProbe, WithoutAHardwareRenderNodeEGLIsNotLoaded) {
  for (const char* driver : {static_cast<const char*>(nullptr), "vgem", "vkms"}) {
    SCOPED_TRACE(driver ? driver : "no render node");
    Tree tree;
    tree.file("/sys/class/drm/card0-Virtual-1/status", "connected\n");
    if (driver) addRenderNode(tree, driver);
    std::optional<std::string> answer = inChild(kBoundSeconds, [&] {
      if (eglLoaded()) return std::string("EGL was loaded before");
      kvx::platform::LinuxMachine m(tree.root());
      kvx::platform::setMachine(&m);
      bool accelerated = MacHasHardwareAcceleratedCoreImageKVX();
      kvx::platform::setMachine(nullptr);
      return std::string(accelerated ? "true" : "false") + (eglLoaded() ? ", EGL loaded" : "");
    });
    EXPECT_EQ(answer, std::string("false"));
  }
}

TEST(LinuxGLProbe, TheQueryReturnsWithAConnectedOutput) {
  // The probe runs only where an output is connected; a tree gives the machine one.
  Servers servers;
  ASSERT_TRUE(servers.wayland->ok());
  Tree tree;
  tree.file("/sys/class/drm/card0-HDMI-A-1/status", "connected\n");
  addRenderNode(tree, "i915");
  std::optional<std::string> answer = inChild(kBoundSeconds, [&] {
    servers.aim("x11");
    kvx::platform::LinuxMachine m(tree.root());
    kvx::platform::setMachine(&m);
    bool accelerated = MacHasHardwareAcceleratedCoreImageKVX();
    kvx::platform::setMachine(nullptr);
    return std::string(accelerated ? "true" : "false");
  });
  EXPECT_TRUE(answer) << "the query did not return within " << kBoundSeconds << " s";
}

TEST(LinuxGLProbe, AProbeThatCouldNotLoadEGLIsNotKept) {
  // With no descriptor free, EGL cannot be loaded: the probe says it is incomplete, so the
  // process does not keep "no acceleration" for its life; once descriptors are free it completes.
  std::optional<std::string> answer = inChild(kBoundSeconds, [] {
    if (dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD)) return std::string("EGL already loaded");
    bool starvedComplete = true;
    {
      NoDescriptorFree none;
      if (!none.full()) return std::string("the table could not be filled");
      starvedComplete = kvx::platform::sysfacts::probeGL().complete;
    }
    bool laterComplete = kvx::platform::sysfacts::probeGL().complete;
    return std::string(starvedComplete ? "complete" : "incomplete") + " then " +
           (laterComplete ? "complete" : "incomplete");
  });
  ASSERT_TRUE(answer) << "the probe did not return within " << kBoundSeconds << " s";
  if (*answer == "EGL already loaded") GTEST_SKIP() << "this process loaded EGL before";
  EXPECT_EQ(*answer, "incomplete then complete");
}

// A host that uses EGL on its own thread (an OpenGL ES context current on Mesa's surfaceless
// display) finds, after the probe on that thread, its context current again, its API bound and
// its display still initialised: the probe shares the display and may not terminate it.
TEST(LinuxGLProbe, LeavesTheHostsEGLStateAsItWas) {
  std::optional<std::string> answer = inChild(kBoundSeconds, [] {
    // Mesa would keep the context's shaders in the user's cache folder, outside the test's own.
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    void* library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::string("no EGL here");
    auto get = [&](const char* name) { return dlsym(library, name); };
    auto getProcAddress = reinterpret_cast<decltype(eglGetProcAddress)*>(get("eglGetProcAddress"));
    auto platformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(getProcAddress("eglGetPlatformDisplayEXT"));
    auto initialize = reinterpret_cast<decltype(eglInitialize)*>(get("eglInitialize"));
    auto bindAPI = reinterpret_cast<decltype(eglBindAPI)*>(get("eglBindAPI"));
    auto queryAPI = reinterpret_cast<decltype(eglQueryAPI)*>(get("eglQueryAPI"));
    auto chooseConfig = reinterpret_cast<decltype(eglChooseConfig)*>(get("eglChooseConfig"));
    auto createContext = reinterpret_cast<decltype(eglCreateContext)*>(get("eglCreateContext"));
    auto makeCurrent = reinterpret_cast<decltype(eglMakeCurrent)*>(get("eglMakeCurrent"));
    auto currentContext = reinterpret_cast<decltype(eglGetCurrentContext)*>(get("eglGetCurrentContext"));
    auto queryString = reinterpret_cast<decltype(eglQueryString)*>(get("eglQueryString"));
    if (!platformDisplay) return std::string("no platform displays here");
    EGLDisplay display = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor)) return std::string("no surfaceless display");
    // A configuration where the display has one, else none (EGL_KHR_no_config_context), as
    // Mesa's surfaceless display without a render node offers.
    const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!bindAPI(EGL_OPENGL_ES_API) || !chooseConfig(display, wanted, &config, 1, &configs))
      return std::string("no OpenGL ES configuration");
    const char* extensions = queryString(display, EGL_EXTENSIONS);
    if (configs != 1) {
      if (!extensions || !std::strstr(extensions, "EGL_KHR_no_config_context"))
        return std::string("no OpenGL ES configuration");
      config = EGL_NO_CONFIG_KHR;
    }
    EGLContext mine = createContext(display, config, EGL_NO_CONTEXT, version);
    if (mine == EGL_NO_CONTEXT || !makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, mine))
      return std::string("no OpenGL ES context");
    kvx::platform::sysfacts::probeGL();
    std::string after;
    if (queryAPI() != EGL_OPENGL_ES_API) after += " the API was changed;";
    if (currentContext() != mine) after += " the host's context is no longer current;";
    if (!queryString(display, EGL_VERSION)) after += " the host's display was terminated;";
    return after.empty() ? std::string("as it was") : after;
  });
  ASSERT_TRUE(answer) << "the probe did not return within " << kBoundSeconds << " s";
  if (answer->rfind("no ", 0) == 0) GTEST_SKIP() << *answer;
  EXPECT_EQ(*answer, "as it was");
}

}  // namespace
