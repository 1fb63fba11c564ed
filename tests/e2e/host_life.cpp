// A host's whole life, one scenario per run, each in a process of its own:
//   host_life answers BUNDLE            every method's answer, one a line
//   host_life fork BUNDLE FORKS         8 threads call every method while two threads fork FORKS
//                                       children in all; each child calls every method under a
//                                       deadline and compares with the parent's answers
//   host_life daemonize BUNDLE FILE     after the first answers, closes every descriptor >= 3 and
//                                       opens FILE, a socket and a pipe on the freed numbers; calls
//                                       every method, unloads, and checks those descriptors
//   host_life emfile BUNDLE             fills the descriptor table before the first call, calls
//                                       every method, frees the table, prints every answer
//   host_life reload CYCLES BUNDLE...   CYCLES times: every bundle loaded, each started and called
//                                       on a worker thread, then all unloaded; prints resident
//                                       memory after the warm-up and at the end
//   host_life rehost BUNDLE             starts the bundle with the emulator, then again with a
//                                       second host's resolver: the second must get a module of its
//                                       own and build every string, the first still build its own
//   host_life hosts BUNDLE CYCLES       hosts started until one gets nothing; two call at once,
//                                       each through its own record (host_life_hosts.cpp)
// Exit status 0 when the scenario held; what went wrong is printed.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/host_life.h"
#include "hostemu/hostemu.h"

#if defined(__SANITIZE_THREAD__)
#define KVX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KVX_UNDER_TSAN 1
#endif
#endif
#ifndef KVX_UNDER_TSAN
#define KVX_UNDER_TSAN 0
#endif

namespace {

// Figures that change by themselves between two calls.
const std::set<std::string> kLive = {"AvailableRAM", "CPUSpeed", "_CPUSpeedHz", "_CurrentProcessorSpeed"};

std::string describe(const hostemu::Answer& a) {
  char text[64];
  if (a.type == "double") {
    std::snprintf(text, sizeof text, "%.17g", a.real);
    return text;
  }
  if (a.type != "string") return std::to_string(a.integer);
  if (a.isNil) return "nil";
  std::snprintf(text, sizeof text, "%#x%s", a.encoding, a.tagged ? " tagged " : " untagged ");
  std::string out = text;
  for (unsigned char c : a.bytes) {
    std::snprintf(text, sizeof text, "%02x", c);
    out += text;
  }
  return out;
}

struct Module {
  const REALmoduleDefinition* record = nullptr;
  std::vector<hostemu::Declaration> declarations;
  std::string name(size_t i) const { return declarations[i].name; }
};

// The module that the bundle behind `handle` registers with the emulator.
Module startedFrom(void* handle) {
  auto entry = handle ? reinterpret_cast<REALPluginMainProc>(dlsym(handle, "REALPluginMain")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "cannot load the bundle: %s\n", dlerror());
    std::exit(3);
  }
  size_t before = hostemu::host().modules.size();
  entry(&hostemu::Host::resolve);
  if (hostemu::host().modules.size() != before + 1) {
    std::fprintf(stderr, "no module registered\n");
    std::exit(3);
  }
  Module m;
  m.record = hostemu::host().modules.back();
  for (REALword i = 0; i < m.record->methodCount; ++i)
    m.declarations.push_back(hostemu::parseDeclaration(m.record->methods[i].declaration));
  return m;
}

void* load(const std::string& bundle) { return dlopen(hostemu::codePath(bundle).c_str(), RTLD_NOW | RTLD_LOCAL); }

// Loaded and started for the life of the process.
Module started(const std::string& bundle) { return startedFrom(load(bundle)); }

std::vector<std::string> everyAnswer(const Module& m) {
  std::vector<std::string> out;
  for (size_t i = 0; i < m.declarations.size(); ++i)
    out.push_back(describe(hostemu::call(m.record->methods[i], m.declarations[i])));
  return out;
}

void print(const Module& m, const std::vector<std::string>& answers) {
  for (size_t i = 0; i < answers.size(); ++i) std::printf("%s\t%s\n", m.name(i).c_str(), answers[i].c_str());
}

int answers(const std::string& bundle) {
  Module m = started(bundle);
  print(m, everyAnswer(m));
  return 0;
}

// --- fork -----------------------------------------------------------------------------------

constexpr int kCallers = 8;
constexpr int kChildDeadlineSeconds = 10;

// In the child: every method once, each announced on `progress` before it is called, so the
// parent can name the method a hung child is stuck in. Exit 0 when every answer equals the
// parent's and the child's calls gave back every host string they built.
[[noreturn]] void child(const Module& m, const std::vector<std::string>& expected, int progress) {
  alarm(kChildDeadlineSeconds);
  size_t before = hostemu::host().liveStrings();
  int differences = 0;
  for (size_t i = 0; i < m.declarations.size(); ++i) {
    unsigned char at = static_cast<unsigned char>(i);
    if (write(progress, &at, 1) != 1) _exit(4);
    std::string a = describe(hostemu::call(m.record->methods[i], m.declarations[i]));
    if (!kLive.count(m.name(i)) && a != expected[i]) {
      ++differences;
      std::fprintf(stderr, "child: %s answered %s, not %s\n", m.name(i).c_str(), a.c_str(), expected[i].c_str());
    }
  }
  unsigned char done = 0xFF;
  if (write(progress, &done, 1) != 1) _exit(4);
  if (hostemu::host().liveStrings() != before) _exit(5);
  _exit(differences ? 2 : 0);
}

struct ForkResult {
  int forks = 0, hung = 0, failed = 0;
  std::string hungIn;
};

// Forks one child and waits for it, at most the deadline and a margin.
void forkOne(const Module& m, const std::vector<std::string>& expected, ForkResult& r, std::mutex& lock) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    child(m, expected, fds[1]);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return;
  }
  int last = -1;
  unsigned char at;
  while (read(fds[0], &at, 1) == 1) last = at;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::lock_guard<std::mutex> g(lock);
  ++r.forks;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
    ++r.hung;
    if (last >= 0 && last < static_cast<int>(m.declarations.size())) {
      r.hungIn += " " + m.name(static_cast<size_t>(last));
    }
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++r.failed;
    std::fprintf(stderr, "child status %d after %d\n", status, last);
  }
}

int forking(const std::string& bundle, int forks) {
  Module m = started(bundle);
  std::vector<std::string> expected = everyAnswer(m);
  hostemu::host().recording = false;

  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t)
    callers.emplace_back([&, t] {
      for (size_t k = 0; !stop.load(std::memory_order_relaxed); ++k) {
        size_t i = (k + static_cast<size_t>(t) * 7) % m.declarations.size();
        hostemu::call(m.record->methods[i], m.declarations[i]);
      }
    });

  ForkResult result;
  std::mutex lock;
  // Forks from two threads at once, at moments spread over the callers' work.
  auto forker = [&](int count, unsigned seed) {
    for (int n = 0; n < count; ++n) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(200 + (seed * 7919u + static_cast<unsigned>(n) * 104729u) % 5000));
      forkOne(m, expected, result, lock);
    }
  };
  std::thread second(forker, forks / 2, 2u);
  forker(forks - forks / 2, 1u);
  second.join();
  stop = true;
  for (std::thread& t : callers) t.join();

  std::printf("forks %d hung %d failed %d%s%s\n", result.forks, result.hung, result.failed,
              result.hungIn.empty() ? "" : " hung in:", result.hungIn.c_str());
  return result.forks == forks && result.hung == 0 && result.failed == 0 ? 0 : 1;
}

// --- daemonize ------------------------------------------------------------------------------

struct Opened {
  int fd;
  const char* what;
  struct stat st;
};
std::vector<Opened> hostFiles;
int daemonFailures = 0;

// Whether each of the host's descriptors is still open on its own file, at its own offset.
void checkHostFiles(const char* when) {
  for (const Opened& o : hostFiles) {
    struct stat now {};
    if (fstat(o.fd, &now) != 0) {
      std::printf("%s: the host's %s on %d was closed\n", when, o.what, o.fd);
      ++daemonFailures;
    } else if (now.st_dev != o.st.st_dev || now.st_ino != o.st.st_ino) {
      std::printf("%s: descriptor %d is no longer the host's %s\n", when, o.fd, o.what);
      ++daemonFailures;
    } else if (S_ISREG(o.st.st_mode) && lseek(o.fd, 0, SEEK_CUR) != 0) {
      std::printf("%s: the host's %s on %d was read\n", when, o.what, o.fd);
      ++daemonFailures;
    }
  }
}

void checkAtExit() {
  checkHostFiles("at exit");
  if (daemonFailures) _exit(1);
}

// The Carbon library's font loader threads, by the name it gives them.
[[maybe_unused]] size_t fontLoaders() {
  size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kvx-font-load") ++n;
  }
  return n;
}

int daemonize(const std::string& bundle, const std::string& file) {
  // Registered before the bundle is loaded, so it runs after everything the bundle runs at exit.
  std::atexit(checkAtExit);
  void* handle = load(bundle);
  Module m = startedFrom(handle);
  std::vector<std::string> first = everyAnswer(m);
#if KVX_UNDER_TSAN
  // ThreadSanitizer models a descriptor as memory: the host's close of one that the Carbon
  // library's loader is still checking (it checks each of its descriptors for its identity before
  // using it, and may still be reaping its font helper) is reported as a race, and the report of
  // the closed descriptor's origin then fails a check of the sanitizer's own. There the daemon
  // waits for the loader to end first (5 s at most).
  for (int i = 0; i < 500 && fontLoaders() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif

  // The daemon's step: every descriptor from 3 up closed, then its own files opened on them.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::vector<int> freed;
  for (int fd = 3; fd < 1024 && static_cast<rlim_t>(fd) < limit.rlim_cur; ++fd)
    if (close(fd) == 0) freed.push_back(fd);
  int regular = open(file.c_str(), O_RDONLY);
  int sockets[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, sockets);
  int pipes[2];
  if (pipe(pipes) != 0) return 3;
  const char* names[] = {"file", "socket", "socket", "pipe", "pipe"};
  int fds[] = {regular, sockets[0], sockets[1], pipes[0], pipes[1]};
  for (size_t i = 0; i < 5; ++i) {
    Opened o{fds[i], names[i], {}};
    fstat(o.fd, &o.st);
    hostFiles.push_back(o);
  }
  std::printf("freed %zu descriptors; the host's own now on %d %d %d %d %d\n", freed.size(), fds[0], fds[1], fds[2],
              fds[3], fds[4]);

  std::vector<std::string> again = everyAnswer(m);
  for (size_t i = 0; i < again.size(); ++i)
    if (!kLive.count(m.name(i)) && again[i] != first[i]) {
      std::printf("%s answered %s, before %s\n", m.name(i).c_str(), again[i].c_str(), first[i].c_str());
      ++daemonFailures;
    }
  checkHostFiles("after the calls");
  dlclose(handle);
  checkHostFiles("after dlclose");
  return daemonFailures ? 1 : 0;
}

// --- descriptors exhausted ------------------------------------------------------------------

int emfile(const std::string& bundle) {
  Module m = started(bundle);
  // A small table, filled to its last descriptor.
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  rlimit small = limit;
  small.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 256);
  setrlimit(RLIMIT_NOFILE, &small);
  std::vector<int> filler;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  int starved = errno;
  std::vector<std::string> during = everyAnswer(m);
  for (int fd : filler) close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
  std::fprintf(stderr, "filled %zu descriptors (%s); nil while starved:", filler.size(), std::strerror(starved));
  for (size_t i = 0; i < during.size(); ++i)
    if (during[i] == "nil") std::fprintf(stderr, " %s", m.name(i).c_str());
  std::fprintf(stderr, "\n");
  print(m, everyAnswer(m));
  return 0;
}

// --- unload and reload ----------------------------------------------------------------------

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int reload(int cycles, const std::vector<std::string>& bundles) {
  hostemu::host().recording = false;
  int failures = 0;
  long warm = 0;
  constexpr int kWarmUp = 50;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Every copy loaded side by side, each started and called on a worker thread, then all
    // unloaded in the order they were loaded.
    std::vector<void*> handles;
    for (const std::string& bundle : bundles) {
      void* handle = load(bundle);
      if (!handle) {
        if (failures++ == 0) std::printf("load %d of %s failed: %s\n", cycle + 1, bundle.c_str(), dlerror());
        continue;
      }
      handles.push_back(handle);
    }
    std::thread worker([&] {
      for (void* handle : handles) {
        auto entry = reinterpret_cast<REALPluginMainProc>(dlsym(handle, "REALPluginMain"));
        size_t registered = hostemu::host().modules.size();
        if (entry) entry(&hostemu::Host::resolve);
        if (hostemu::host().modules.size() != registered + 1) {
          if (failures++ == 0) std::printf("load %d registered nothing\n", cycle + 1);
          continue;
        }
        const REALmoduleDefinition* record = hostemu::host().modules.back();
        for (REALword i = 0; i < record->methodCount; ++i) hostemu::call(record->methods[i]);
      }
    });
    worker.join();
    hostemu::host().modules.clear();
    for (void* handle : handles) dlclose(handle);
    if (cycle + 1 == kWarmUp) warm = residentKiB();
  }
  long end = residentKiB();
  std::printf("cycles %d failures %d resident after %d: %ld KiB, at the end: %ld KiB, growth per cycle: %.2f KiB\n",
              cycles, failures, kWarmUp, warm, end, static_cast<double>(end - warm) / (cycles - kWarmUp));
  return failures == 0 ? 0 : 1;
}

// --- a second host --------------------------------------------------------------------------

// A second host: it counts what reaches it and builds its strings as the emulator does.
namespace second {
std::atomic<int> registered{0}, built{0}, unlocked{0};
const REALmoduleDefinition* module = nullptr;
void registerModule(REALmoduleDefinition* m) {
  module = m;
  ++registered;
}
REALstring build(const void* bytes, int32_t length) {
  ++built;
  return hostemu::host().makeString(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)), 0);
}
void setEncoding(REALstring s, uint32_t tag) {
  if (s) s->hostWord3 = tag;
}
void unlock(REALstring s) {
  ++unlocked;
  hostemu::host().unlock(s);
}
void* resolve(const char* name) {
  std::string n = name ? name : "";
  if (n == "PluginRegisterModule") return reinterpret_cast<void*>(&registerModule);
  if (n == "REALBuildString") return reinterpret_cast<void*>(&build);
  if (n == "REALSetStringEncoding") return reinterpret_cast<void*>(&setEncoding);
  if (n == "REALUnlockString") return reinterpret_cast<void*>(&unlock);
  return nullptr;
}
}  // namespace second

int rehost(const std::string& bundle) {
  void* handle = load(bundle);
  Module m = startedFrom(handle);
  std::vector<std::string> first = everyAnswer(m);
  auto entry = reinterpret_cast<REALPluginMainProc>(dlsym(handle, "REALPluginMain"));
  if (!entry) return 3;
  size_t firstHostModules = hostemu::host().modules.size();
  entry(&second::resolve);
  int failures = 0;
  if (second::registered != 1 || !second::module || second::module == m.record) {
    std::printf("the second host got %d modules%s\n", second::registered.load(),
                second::module == m.record ? ", the first host's record" : "");
    return 1;
  }
  if (hostemu::host().modules.size() != firstHostModules) {
    std::printf("the first host got the module again\n");
    ++failures;
  }
  Module secondModule = m;
  secondModule.record = second::module;
  int strings = 0, differences = 0;
  for (size_t i = 0; i < m.declarations.size(); ++i) {
    int builtBefore = second::built;
    std::string a = describe(hostemu::call(secondModule.record->methods[i], m.declarations[i]));
    if (m.declarations[i].type == "string" && a != "nil") {
      ++strings;
      if (second::built == builtBefore) {
        std::printf("%s built its string with the first host\n", m.name(i).c_str());
        ++failures;
      }
    }
    if (!kLive.count(m.name(i)) && a != first[i]) ++differences;
  }
  // The first host's rows still build through the first host.
  int secondBuilt = second::built;
  std::vector<std::string> again = everyAnswer(m);
  if (second::built != secondBuilt) {
    std::printf("the first host's rows built %d strings with the second host\n", second::built - secondBuilt);
    ++failures;
  }
  std::printf("second host: %d registered, %d strings built, %d given back, %d answers differ, %d string answers\n",
              second::registered.load(), second::built.load(), second::unlocked.load(), differences, strings);
  if (hostemu::host().liveStrings() != 0) {
    std::printf("%zu host strings left alive\n", hostemu::host().liveStrings());
    ++failures;
  }
  return failures || differences ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // nothing left in a buffer that a child copies or _exit drops
  if (argc < 3) {
    std::fprintf(stderr, "usage: host_life SCENARIO ARGS...\n");
    return 2;
  }
  std::string scenario = argv[1];
  if (scenario == "answers") return answers(argv[2]);
  if (scenario == "fork" && argc == 4) return forking(argv[2], std::atoi(argv[3]));
  if (scenario == "daemonize" && argc == 4) return daemonize(argv[2], argv[3]);
  if (scenario == "emfile") return emfile(argv[2]);
  if (scenario == "reload" && argc >= 4)
    return reload(std::atoi(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
  if (scenario == "rehost") return rehost(argv[2]);
  if (scenario == "hosts" && argc == 4) return hosts(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 2;
}
