// The GL capability test's first call on a machine with a connected display, measured over a
// fixture tree in a fresh process each: with no render node (as on a machine whose display has no
// GPU driver), and with a render node of a hardware driver, where EGL is loaded and asked (on a
// machine without that driver, as this one, EGL answers with Mesa's software rasteriser).
// Prints the call's time, the process's resident memory before and after, and the libraries
// loaded.
#include <link.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;

int libraries() {
  int count = 0;
  dl_iterate_phdr([](dl_phdr_info*, size_t, void* n) { return ++*static_cast<int*>(n), 0; }, &count);
  return count;
}

void link(const fs::path& at, const std::string& target) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

// A tree with one connected output and, with `renderNode`, a render node bound to i915.
std::string tree(bool renderNode) {
  std::string pattern = (fs::temp_directory_path() / "kvx-gl-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::exit(1);
  fs::path root = pattern;
  fs::create_directories(root / "sys/class/drm/card0-HDMI-A-1");
  std::ofstream(root / "sys/class/drm/card0-HDMI-A-1/status") << "connected\n";
  if (renderNode) {
    fs::create_directories(root / "sys/bus/pci/drivers/i915");
    fs::create_directories(root / "sys/devices/pci0000:00/0000:00:02.0/drm/renderD128");
    link(root / "sys/devices/pci0000:00/0000:00:02.0/driver", "../../../bus/pci/drivers/i915");
    link(root / "sys/devices/pci0000:00/0000:00:02.0/drm/renderD128/device", "../../../0000:00:02.0");
    link(root / "sys/class/drm/renderD128", "../../devices/pci0000:00/0000:00:02.0/drm/renderD128");
  }
  return pattern;
}

void measure(const char* what, bool renderNode) {
  std::string root = tree(renderNode);
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    kvx::platform::LinuxMachine machine(root);
    kvx::platform::setMachine(&machine);
    long before = bench::residentKiB();
    int librariesBefore = libraries();
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    bool answer = MacHasHardwareAcceleratedCoreImageKVX();
    clock_gettime(CLOCK_MONOTONIC, &b);
    double ms = static_cast<double>(b.tv_sec - a.tv_sec) * 1e3 + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e6;
    std::printf("| %s | %s | %.3f ms | %ld -> %ld KiB (+%ld) | +%d |\n", what, answer ? "true" : "false", ms, before,
                bench::residentKiB(), bench::residentKiB() - before, libraries() - librariesBefore);
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("(the child ended with status %d)\n", status);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace

int main() {
  std::printf(
      "| connected display | answer | first call | resident memory | libraries loaded |\n|---|---|---:|---:|---:|\n");
  for (int run = 0; run < 3; ++run) {
    measure("no render node", false);
    measure("a hardware render node: EGL asked", true);
  }
  return 0;
}
