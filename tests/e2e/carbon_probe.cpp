// Loads our Carbon library as the plug-in does and asks it for the system font's name, from a
// program that has fontconfig or not, as a host may:
//   carbon_probe LIBRARY [--host-loaded | --host-initialized] threads N CALLS
//       N threads each ask CALLS times; prints the name once, exits 1 if any answer differed.
//   carbon_probe LIBRARY rescan CONF FIRST SECOND SECONDS
//       writes the fontconfig file CONF (the system's configuration, FIRST preferred for any
//       pattern, a rescan interval of SECONDS) and asks; rewrites it to prefer SECOND and asks
//       again at once and again after the interval; prints the three names, one a line.
//   carbon_probe LIBRARY hostile RELEASE
//       asks twice, timing each call; then RELEASE: "-" nothing, "write:PATH" writes a
//       configuration into the FIFO PATH that a load waits on, "remove:PATH" removes PATH; then
//       asks until a name comes (5 s at most). Prints "first|NAME|MS", "again|NAME|MS",
//       "later|NAME" and "peak|KB" (the process's peak resident memory).
//   carbon_probe LIBRARY fork N
//       forks N children, the first while the first name is being loaded, the others while four
//       threads ask without pause; each child asks once and exits. Prints the name;
//       exits 1 if a child answered otherwise or not within 10 s.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  std::string after = ask();
  std::printf("%s\n%s\n%s\n", before.c_str(), within.c_str(), after.c_str());
  return 0;
}

long long msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

int hostile(const std::string& release) {
  for (const char* which : {"first", "again"}) {
    auto start = std::chrono::steady_clock::now();
    std::string name = ask();
    std::printf("%s|%s|%lld\n", which, name.c_str(), msSince(start));
  }
  if (release.rfind("write:", 0) == 0) {
    int fd = ::open(release.c_str() + 6, O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // the load is its reader
    const char kEmpty[] = "<?xml version=\"1.0\"?>\n<fontconfig/>\n";
    if (fd < 0 || ::write(fd, kEmpty, sizeof kEmpty - 1) < 0) return 2;
    ::close(fd);
  } else if (release.rfind("remove:", 0) == 0) {
    if (::unlink(release.c_str() + 7) != 0) return 2;
  }
  std::string later;
  auto start = std::chrono::steady_clock::now();
  while ((later = ask()).empty() && release != "-" && msSince(start) < 5000)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::printf("later|%s\n", later.c_str());
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) std::printf("peak|%lld\n", std::atoll(line.c_str() + 6));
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
    ++at;
  }
  void* carbon = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!carbon) return 2;
  getFontName = reinterpret_cast<GetFontNameProc>(dlsym(carbon, "GetFontName"));
  if (!getFontName || argc < at + 1) return 2;
  std::string mode = argv[at];
  if (mode == "threads" && argc == at + 3) return threads(std::atoi(argv[at + 1]), std::atoi(argv[at + 2]));
  if (mode == "fork" && argc == at + 2) return forks(std::atoi(argv[at + 1]));
  if (mode == "hostile" && argc == at + 2) return hostile(argv[at + 1]);
  if (mode == "rescan" && argc == at + 5)
    return rescan(argv[at + 1], argv[at + 2], argv[at + 3], std::atoi(argv[at + 4]));
  return 2;
}
