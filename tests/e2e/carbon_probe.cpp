// Loads our Carbon library as the plug-in does and asks it for the system font's name, from a
// program that has fontconfig or not, and that treats its children, its signals and its memory
// as a host may:
//   carbon_probe LIBRARY [HOST...] MODE
// HOST, any of:
//   --host-loaded | --host-initialized   fontconfig loaded (and initialised) by the host
//   --sigchld-ignored | --sigchld-reaped SIGCHLD ignored, or handled by reaping every child
//   --no-exec=errno | --no-exec=kill     a seccomp filter refusing exec (or killing for it)
//   --no-seccomp                         a seccomp filter refusing seccomp filters
//   --headroom=MB                        an address-space limit MB above what is mapped, set
//                                        after the library is loaded
// MODE:
//   threads N CALLS
//       N threads each ask CALLS times; prints the name once, exits 1 if any answer differed.
//   rescan CONF FIRST SECOND SECONDS
//       writes the fontconfig file CONF (the system's configuration, FIRST preferred for any
//       pattern, a rescan interval of SECONDS) and asks; rewrites it to prefer SECOND and asks
//       again at once and, after the interval, until the name changes (2 s at most); prints the
//       three names, one a line.
//   hostile RELEASE
//       asks twice, timing each call, then counts the children and the library's loader threads
//       left (once none is left, 3 s at most); then RELEASE: "-" nothing,
//       "remove:PATH" removes PATH; then asks until a name comes (8 s at most). Prints
//       "first|NAME|MS", "again|NAME|MS", "children|N", "threads|N", "later|NAME" and
//       "peak|KB" (the peak resident memory).
//   refresh CONF FIFO SECONDS
//       writes CONF (the system's configuration, a rescan interval of SECONDS) and asks; then
//       makes the next load wait (CONF includes the FIFO), lets the interval pass and asks again,
//       timing it; then asks once that load has outlived its deadline. Prints "first|NAME",
//       "due|NAME|MS", "after|NAME".
//   inspect CONF FIFO
//       with FONTCONFIG_FILE a CONF that includes the FIFO, so that the helper waits in it, and
//       a pipe of the host's open without close-on-exec: prints the helper's descriptors
//       ("fds|0 1 2 3"), how many of them are the host's pipe ("hostpipe|0"), the names in its
//       environment ("env|HOME LANG ...") and the answer ("answer|NAME").
//   fork N
//       forks N children, the first while the first name is being loaded, the others while four
//       threads ask without pause; each child asks once and exits. Prints the name;
//       exits 1 if a child answered otherwise or not within 10 s.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/carbon_probe_host.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVX_PROBE_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(KVX_PROBE_TSAN)
// A child forked from this program's threads may start a thread of its own (the library's
// loader), as a child of any host may; the parent's threads it was forked beside are not its
// own to join.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0:report_thread_leaks=0"; }
#endif

namespace {

using GetFontNameProc = void (*)(short, unsigned char*);
GetFontNameProc getFontName = nullptr;

std::string ask() {
  unsigned char name[256] = {};
  getFontName(0, name);
  return std::string(reinterpret_cast<char*>(name + 1), name[0]);
}

int threads(int count, int calls) {
  std::string first = ask();
  std::atomic<int> differing{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < count; ++t)
    pool.emplace_back([&] {
      for (int i = 0; i < calls; ++i)
        if (ask() != first) ++differing;
    });
  for (auto& t : pool) t.join();
  std::printf("%s\n", first.c_str());
  return differing == 0 ? 0 : 1;
}

void prefer(const std::string& conf, const std::string& family, int seconds) {
  std::ofstream out(conf, std::ios::trunc);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
         "  <match target=\"pattern\">\n"
         "    <edit name=\"family\" mode=\"prepend_first\" binding=\"strong\"><string>"
      << family << "</string></edit></match>\n"
      << "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
      << "  <config><rescan><int>" << seconds << "</int></rescan></config>\n</fontconfig>\n";
}

int rescan(const std::string& conf, const std::string& first, const std::string& second, int seconds) {
  prefer(conf, first, seconds);
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  std::string before = ask();
  // A file's time is kept in whole seconds: the rewrite must be in a later second than the load.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  prefer(conf, second, seconds);
  std::string within = ask();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The first call after the interval answers the kept name and starts the match behind it; the
  // new name comes at a call after that.
  std::string after = ask();
  for (int i = 0; i < 200 && after == within; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    after = ask();
  }
  std::printf("%s\n%s\n%s\n", before.c_str(), within.c_str(), after.c_str());
  return 0;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The children of this process that still exist (running or not yet reaped), from every thread.
std::vector<std::string> children() {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) found.push_back(pid);
  }
  return found;
}

size_t threadsNow();
size_t loaderThreads();

int hostile(const std::string& release) {
  for (const char* which : {"first", "again"}) {
    auto start = std::chrono::steady_clock::now();
    std::string name = ask();
    std::printf("%s|%s|%lld\n", which, name.c_str(), msSince(start));
  }
  // A load past its deadline leaves nothing running: its helper is killed and reaped, its thread
  // ends.
  auto start = std::chrono::steady_clock::now();
  while ((!children().empty() || loaderThreads() > 0) && msSince(start) < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("children|%zu\nthreads|%zu\n", children().size(), loaderThreads());
  if (release.rfind("remove:", 0) == 0) {
    if (::unlink(release.c_str() + 7) != 0) return 2;
  }
  std::string later;
  start = std::chrono::steady_clock::now();
  while ((later = ask()).empty() && release != "-" && msSince(start) < 8000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("later|%s\n", later.c_str());
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("peak|%lld\n", std::atoll(line.c_str() + 6));
  return 0;
}

void writeConfiguration(const std::string& conf, const std::string& include, int seconds) {
  std::ofstream out(conf, std::ios::trunc);
  out << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n";
  if (!include.empty()) out << "  <include ignore_missing=\"yes\">" << include << "</include>\n";
  out << "  <config><rescan><int>" << seconds << "</int></rescan></config>\n</fontconfig>\n";
}

int refresh(const std::string& conf, const std::string& fifo, int seconds) {
  writeConfiguration(conf, "", seconds);
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  std::printf("first|%s\n", ask().c_str());
  // A file's time is kept in whole seconds: the rewrite must be in a later second than the load.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  writeConfiguration(conf, fifo, seconds);  // the next load waits in the FIFO
  std::this_thread::sleep_for(std::chrono::milliseconds(seconds * 1000 + 200));
  auto start = std::chrono::steady_clock::now();
  std::string due = ask();
  std::printf("due|%s|%lld\n", due.c_str(), msSince(start));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // that load's deadline passes
  std::printf("after|%s\n", ask().c_str());
  return 0;
}

std::string words(const std::filesystem::path& folder) {
  std::vector<int> fds;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    fds.push_back(std::stoi(entry.path().filename()));
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) out += (out.empty() ? "" : " ") + std::to_string(fd);
  return out;
}

int inspect(const std::string& conf, const std::string& fifo) {
  writeConfiguration(conf, fifo, 0);
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
  setenv("KVX_PROBE_SECRET", "the host's own", 1);
  int fds[2];
  if (::pipe(fds) != 0) return 2;  // the host's, without close-on-exec
  std::string answer;
  std::thread asking([&] { answer = ask(); });
  std::string helper;
  auto start = std::chrono::steady_clock::now();
  while (helper.empty() && msSince(start) < 1500) {
    std::vector<std::string> now = children();
    if (!now.empty()) helper = now.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // past its exec and start
  std::printf("fds|%s\n", helper.empty() ? "" : words("/proc/" + helper + "/fd").c_str());
  // Its descriptors that are the host's pipe.
  struct stat hostPipe {};
  ::fstat(fds[1], &hostPipe);
  int hostPipes = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + helper + "/fd", error)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_ino == hostPipe.st_ino && st.st_dev == hostPipe.st_dev)
      ++hostPipes;
  }
  std::printf("hostpipe|%d\n", hostPipes);
  std::ifstream environment("/proc/" + helper + "/environ");
  std::vector<std::string> names;
  for (std::string entry; std::getline(environment, entry, '\0');) names.push_back(entry.substr(0, entry.find('=')));
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : " ") + n;
  std::printf("env|%s\n", list.c_str());
  asking.join();
  std::printf("answer|%s\n", answer.c_str());
  return 0;
}

// One child: asks once and writes the name to `fd`. Gives the name read back, or "(none)" when
// the child did not answer within 10 s (it is then killed).
std::string childAnswer() {
  int fds[2];
  if (::pipe(fds) != 0) return "(none)";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string name = ask();
    ssize_t written = ::write(fds[1], name.data(), name.size());
    ::_exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string name;
  bool ended = false;
  auto start = std::chrono::steady_clock::now();
  while (!ended && msSince(start) < 10000) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) ended = true;
    else name.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (pid > 0 && !ended) ::kill(pid, SIGKILL);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? name : "(none)";
}

size_t threadsNow() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The library's loader threads, by the name it gives them (beside them may run an emulator's or
// a sanitizer's own).
size_t loaderThreads() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kvx-font-load") ++n;
  }
  return n;
}

int forks(int count) {
  // The first child is forked while the first name is being loaded: once the library's loader
  // thread is seen beside this one and the asking one (or the asking is already over).
  std::atomic<bool> firstDone{false};
  std::thread first([&] {
    ask();
    firstDone = true;
  });
  while (!firstDone && threadsNow() < 3) std::this_thread::yield();
  std::vector<std::string> answers{childAnswer()};
  first.join();

  std::atomic<bool> stop{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      while (!stop) ask();
    });
  for (int i = 1; i < count; ++i) answers.push_back(childAnswer());
  stop = true;
  for (auto& t : pool) t.join();
  std::string name = ask();
  std::printf("%s\n", name.c_str());
  int differing = 0;
  for (const std::string& a : answers)
    if (a != name) {
      std::fprintf(stderr, "a child answered '%s'\n", a.c_str());
      ++differing;
    }
  return differing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int at = 2;
  long headroom = 0;
  for (; at < argc && std::strncmp(argv[at], "--", 2) == 0; ++at) {
    std::string host = argv[at];
    if (host == "--host-loaded" || host == "--host-initialized") {
      void* fc = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_GLOBAL);
      if (!fc) return 2;
      if (host == "--host-initialized") {
        // The configuration is kept until exit, as a host keeps it; a leak checker is told so.
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        auto init = reinterpret_cast<int (*)()>(dlsym(fc, "FcInit"));
        bool initialized = init && init();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        if (!initialized) return 2;
      }
    } else if (host == "--sigchld-ignored") {
      std::signal(SIGCHLD, SIG_IGN);
    } else if (host == "--sigchld-reaped") {
      probe::reapEveryChild();
    } else if (host == "--no-exec=errno" || host == "--no-exec=kill") {
      if (!probe::forbidExec(host == "--no-exec=kill")) return 3;
    } else if (host == "--no-seccomp") {
      if (!probe::forbidSeccomp()) return 3;
    } else if (host.rfind("--headroom=", 0) == 0) {
      headroom = std::atol(host.c_str() + 11);
    } else {
      return 2;
    }
  }
  void* carbon = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!carbon) return 2;
  getFontName = reinterpret_cast<GetFontNameProc>(dlsym(carbon, "GetFontName"));
  if (!getFontName || argc < at + 1) return 2;
  if (headroom > 0 && !probe::limitAddressSpace(headroom)) return 3;
  std::string mode = argv[at];
  if (mode == "threads" && argc == at + 3) return threads(std::atoi(argv[at + 1]), std::atoi(argv[at + 2]));
  if (mode == "fork" && argc == at + 2) return forks(std::atoi(argv[at + 1]));
  if (mode == "hostile" && argc == at + 2) return hostile(argv[at + 1]);
  if (mode == "refresh" && argc == at + 4) return refresh(argv[at + 1], argv[at + 2], std::atoi(argv[at + 3]));
  if (mode == "inspect" && argc == at + 3) return inspect(argv[at + 1], argv[at + 2]);
  if (mode == "rescan" && argc == at + 5)
    return rescan(argv[at + 1], argv[at + 2], argv[at + 3], std::atoi(argv[at + 4]));
  return 2;
}
