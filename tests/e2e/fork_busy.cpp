// The host forks while the plug-in's first-use work is under way on another thread; the work is
// made slow by the test's preloaded dlopen (tests/e2e/slow_dlopen.c, KVX_SLOW_DLOPEN naming the
// library it slows):
//   fork_busy gl      the GL probe (EGL loaded, initialised, a context made) of the Linux machine
//   fork_busy font    the system font's first load (the Carbon framework), over a fake machine
//                     whose Frameworks folder is FOLDER (the second argument)
// Forks three times while the work runs; prints "forks 3 slowest N ms" and each child's end.
// Each child asks for the same result itself, not slowed, and must answer within its deadline.
// Exit status 0 when every fork and every child did.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "host/host_strings.h"
#include "host/queries.h"
#include "hostemu/hostemu.h"
#include "machine/fake/fake_machine.h"
#include "machine/linux/opengl.h"

namespace {

constexpr int kForks = 3;
constexpr int kChildSeconds = 10;

using Clock = std::chrono::steady_clock;
double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void probe() { kvx::platform::sysfacts::keptGLProbe().get(kvx::platform::sysfacts::probeGL); }
void font() {
  if (REALstring s = GetSystemFont()) hostemu::host().unlock(s);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string what = argc > 1 ? argv[1] : "";
  kvx::platform::FakeMachine fake;
  void (*work)() = nullptr;
  if (what == "gl") {
    work = &probe;
  } else if (what == "font" && argc > 2) {
    fake.frameworks = argv[2];
    kvx::platform::setMachine(&fake);
    gResolver = &hostemu::Host::resolve;
    work = &font;
  } else {
    std::fprintf(stderr, "usage: fork_busy gl | font FOLDER\n");
    return 2;
  }
  auto begun = Clock::now();
  std::thread busy(work);
  // Well inside the slowed load.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int failures = 0;
  double slowest = 0;
  for (int n = 0; n < kForks; ++n) {
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      alarm(kChildSeconds);
      unsetenv("KVX_SLOW_DLOPEN");
      work();
      _exit(0);
    }
    double ms = msSince(start);
    if (ms > slowest) slowest = ms;
    int status = 0;
    auto child = Clock::now();
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("child %d: status %d after %.0f ms\n", n + 1, status, msSince(child));
      ++failures;
    }
  }
  double forked = msSince(begun);
  busy.join();
  std::printf("forks %d slowest %.2f ms, all done %.0f ms after the work began, the work %.0f ms\n", kForks, slowest,
              forked, msSince(begun));
  return failures ? 1 : 0;
}
