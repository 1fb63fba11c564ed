// A fork while another thread makes the first SystemFont call: ROUNDS fresh processes each load
// the bundle, start SystemFont's first call on a thread (which loads the Carbon library and
// fontconfig) and fork from three threads as fast as they can until it returns; every child exits
// at once. Where the C library holds its fork lock across the fork handlers (glibc before 2.36), a
// lock of ours held across a library load that registers a fork handler would leave the parent
// waiting for ever.
//   first_font_fork BUNDLE ROUNDS
// Exit status 0 when every round ended within its deadline, with the font's answer.
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "hostemu/hostemu.h"

namespace {

constexpr int kRoundSeconds = 30;
constexpr int kForkers = 3;

// One round, in a process of its own: 0 when the first call returned; the forks made meanwhile
// are printed.
int round(const std::string& bundle) {
  std::string error;
  auto plugin = hostemu::Plugin::load(bundle, error);
  if (!plugin) {
    std::fprintf(stderr, "cannot load the bundle: %s\n", error.c_str());
    return 3;
  }
  hostemu::host().recording = false;
  plugin->start();
  if (hostemu::host().modules.size() != 1) return 3;
  const REALmoduleDefinition* module = hostemu::host().modules[0];
  const REALmethodDefinition* font = nullptr;
  for (REALword i = 0; i < module->methodCount; ++i)
    if (hostemu::parseDeclaration(module->methods[i].declaration).name == "SystemFont") font = &module->methods[i];
  if (!font) {
    std::fprintf(stderr, "the module has no SystemFont\n");
    return 3;
  }
  std::atomic<bool> done{false};
  hostemu::Answer answer;
  std::thread caller([&] {
    answer = hostemu::call(*font);
    done = true;
  });
  std::atomic<long> forks{0};
  auto forker = [&] {
    while (!done) {
      pid_t child = fork();
      if (child == 0) _exit(0);
      if (child < 0) continue;
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      ++forks;
    }
  };
  std::thread forkers[kForkers];
  for (std::thread& t : forkers) t = std::thread(forker);
  caller.join();
  for (std::thread& t : forkers) t.join();
  std::printf("SystemFont answered %s after %ld forks\n", answer.isNil ? "nil" : ("\"" + answer.bytes + "\"").c_str(),
              forks.load());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: first_font_fork BUNDLE ROUNDS\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rounds = std::atoi(argv[2]);
  for (int r = 1; r <= rounds; ++r) {
    pid_t pid = fork();
    if (pid == 0) _exit(round(argv[1]));
    if (pid < 0) return 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRoundSeconds);
    int status = 0;
    pid_t got = 0;
    while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) usleep(10000);
    if (got == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      std::fprintf(stderr, "round %d: the first SystemFont with forks beside it did not end in %d s\n", r,
                   kRoundSeconds);
      return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "round %d failed (status %#x)\n", r, status);
      return 1;
    }
  }
  return 0;
}
