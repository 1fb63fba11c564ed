// A fork from inside a method: a handler on the thread that is in the plug-in forks, here at each
// crossing of the stand-in's boundaries in turn (a machine call, a CF object made, a registry
// call), of every method. The fork returns at once in the parent, and the child, still inside the
// interrupted method, answers every method as the parent does; nothing waits for a lock or a
// first use that the forking thread itself has under way.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "calls/faults.h"
#include "unit/furnished.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

extern "C" void REALPluginMain(REALResolver resolver);

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// A fork from inside a method runs the fork handlers, which take their locks, while the method
// holds one of the plug-in's: the lock order the handlers keep everywhere else is crossed there,
// by design (the held lock is not waited for).
extern "C" const char* __tsan_default_suppressions() { return "deadlock:forkHere\n"; }
#define KVX_FORK_IS_SLOW 1
#endif
#endif

namespace {

using kvx::faults::Mode;

constexpr int kChildSeconds = 10;
constexpr int kSweepSeconds = 120;
// A fork of this small process takes well under a millisecond, under ThreadSanitizer a tenth of a
// second or two; far more is a wait.
#if defined(KVX_FORK_IS_SLOW)
constexpr double kSlowForkMs = 1500;
#else
constexpr double kSlowForkMs = 250;
#endif

std::string describe(const hostemu::Answer& a) {
  if (a.type == "string") return a.isNil ? "nil" : "\"" + a.bytes + "\"";
  return a.type == "double" ? std::to_string(a.real) : std::to_string(a.integer);
}

struct Sweep {
  const REALmoduleDefinition* module = nullptr;
  std::vector<hostemu::Declaration> declarations;
  std::vector<std::string> expected;
  std::string where;  // the method and crossing being swept
  std::string report;
  int forks = 0;
  double slowestMs = 0;
};
Sweep sweep;

// In the child: every method once, each answer compared with the parent's.
int childAnswers() {
  alarm(kChildSeconds);
  int differences = 0;
  for (size_t i = 0; i < sweep.declarations.size(); ++i)
    if (describe(hostemu::call(sweep.module->methods[i], sweep.declarations[i])) != sweep.expected[i]) ++differences;
  return differences ? 2 : 0;
}

// A fork that does not return in time: says where, and ends the sweep.
constexpr int kForkSeconds = 5;
void forkHung(int) {
  const char text[] = "a fork from inside the method did not return: ";
  (void)!write(2, text, sizeof text - 1);
  (void)!write(2, sweep.where.data(), sweep.where.size());
  (void)!write(2, "\n", 1);
  _exit(3);
}

// The handler: forks where the method is, waits for the child.
void forkHere() {
  signal(SIGALRM, &forkHung);
  alarm(kForkSeconds);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGALRM, SIG_DFL);
    _exit(childAnswers());
  }
  alarm(0);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ++sweep.forks;
  if (ms > sweep.slowestMs) sweep.slowestMs = ms;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    sweep.report += sweep.where + ": no child\n";
    return;
  }
  // A user-mode emulator copies its own state at each fork.
  const double slow = std::getenv("KVX_UNDER_EMULATOR") ? 10 * kSlowForkMs : kSlowForkMs;
  if (ms > slow) sweep.report += sweep.where + ": the fork took " + std::to_string(ms) + " ms\n";
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) sweep.report += sweep.where + ": the child hung\n";
  else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    sweep.report += sweep.where + ": the child answered otherwise (status " + std::to_string(status) + ")\n";
}

using ForkInside = kvxtest::QueryTest;

TEST_F(ForkInside, AtEveryCrossingOfEveryMethodTheForkReturnsAndTheChildAnswers) {
  kvxtest::furnish(*fake, {10, 8, 2});
  REALPluginMain(&hostemu::Host::resolve);
  ASSERT_EQ(host.modules.size(), 1u);
  host.recording = false;
  std::optional<std::string> result = linuxtree::inChild(kSweepSeconds, [&] {
    sweep.module = host.modules[0];
    for (REALword i = 0; i < sweep.module->methodCount; ++i)
      sweep.declarations.push_back(hostemu::parseDeclaration(sweep.module->methods[i].declaration));
    for (size_t i = 0; i < sweep.declarations.size(); ++i)
      sweep.expected.push_back(describe(hostemu::call(sweep.module->methods[i], sweep.declarations[i])));
    for (size_t i = 0; i < sweep.declarations.size(); ++i) {
      // Each method from a fresh start, so that its first-use work is under way at some crossing.
      for (long nth = 1;; ++nth) {
        kvxtest::resetProcessState();
        gResolver = &hostemu::Host::resolve;
        sweep.where = sweep.declarations[i].name + " at crossing " + std::to_string(nth);
        int before = sweep.forks;
        kvx::faults::arm(nth, Mode::Call, &forkHere);
        hostemu::call(sweep.module->methods[i], sweep.declarations[i]);
        kvx::faults::disarm();
        if (sweep.forks == before || nth == 500) break;
      }
    }
    return sweep.report + "forks " + std::to_string(sweep.forks) + ", slowest " + std::to_string(sweep.slowestMs) +
           " ms\n";
  });
  host.recording = true;
  ASSERT_TRUE(result) << "the sweep hung (a fork waited for its own thread)";
  EXPECT_EQ(result->rfind("forks ", 0), 0u) << *result;
  std::printf("%s", result->c_str());
}

}  // namespace
