// host_life hosts BUNDLE CYCLES: hosts of one process start one image of the bundle, each with
// its own resolver, until one is given nothing; then two of them call every method of their own
// record on threads of their own, CYCLES times, while the first starts the bundle again. Every
// string must be built, tagged and given back through the host whose row was called; a host past
// the last slot must get no module and no announcement, and the others must go on as before.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/host_life.h"
#include "hostemu/hostemu.h"

namespace {

// The host whose row this thread is calling; -1 outside any.
thread_local int calling = -1;

// A host of its own: its strings are the emulator's objects; what reaches it while another
// host's row is called is counted as crossed.
template <int H>
struct Host {
  static inline std::atomic<int> built{0}, crossed{0}, registered{0}, announced{0};
  static inline const REALmoduleDefinition* module = nullptr;
  static void note() {
    if (calling != H) ++crossed;
  }
  static void announce(int32_t) { ++announced; }
  static void registerModule(REALmoduleDefinition* m) {
    module = m;
    ++registered;
  }
  static REALstring build(const void* bytes, int32_t length) {
    note();
    ++built;
    return hostemu::host().makeString(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)), 0);
  }
  static void setEncoding(REALstring s, uint32_t tag) {
    note();
    if (s) s->hostWord3 = tag;
  }
  static void unlock(REALstring s) {
    note();
    hostemu::host().unlock(s);
  }
  static void* resolve(const char* name) {
    std::string n = name ? name : "";
    if (n == "RegisterPluginVersion") return reinterpret_cast<void*>(&announce);
    if (n == "PluginRegisterModule") return reinterpret_cast<void*>(&registerModule);
    if (n == "REALBuildString") return reinterpret_cast<void*>(&build);
    if (n == "REALSetStringEncoding") return reinterpret_cast<void*>(&setEncoding);
    if (n == "REALUnlockString") return reinterpret_cast<void*>(&unlock);
    return nullptr;
  }
};

struct Seen {
  REALResolver resolve;
  const REALmoduleDefinition* module;
  int registered, announced, built, crossed;
};
template <int H>
Seen seen() {
  return {&Host<H>::resolve,  Host<H>::module, Host<H>::registered,
          Host<H>::announced, Host<H>::built,  Host<H>::crossed};
}
// More hosts than the plug-in has slots for.
constexpr int kHosts = 8;
template <int... H>
std::vector<Seen> everyHost(std::integer_sequence<int, H...>) {
  return {seen<H>()...};
}
std::vector<Seen> everyHost() { return everyHost(std::make_integer_sequence<int, kHosts>{}); }

// Every method of a record once, as host `h`.
int callEvery(int h, const REALmoduleDefinition* record) {
  calling = h;
  int strings = 0;
  for (REALword i = 0; i < record->methodCount; ++i) {
    hostemu::Answer a = hostemu::call(record->methods[i]);
    if (a.type == "string" && !a.isNil) ++strings;
  }
  calling = -1;
  return strings;
}

}  // namespace

int hosts(const std::string& bundle, int cycles) {
  hostemu::host().recording = false;
  void* handle = dlopen(hostemu::codePath(bundle).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto entry = handle ? reinterpret_cast<REALPluginMainProc>(dlsym(handle, "REALPluginMain")) : nullptr;
  if (!entry) {
    std::fprintf(stderr, "cannot load the bundle: %s\n", dlerror());
    return 3;
  }
  int failures = 0;
  // Started one after another until a host gets nothing; every later one gets nothing too.
  int served = 0;
  for (const Seen& h : everyHost()) entry(h.resolve);
  std::vector<Seen> start = everyHost();
  for (int h = 0; h < kHosts; ++h) {
    const Seen& s = start[static_cast<size_t>(h)];
    bool got = s.registered == 1 && s.module;
    if (got && served == h) ++served;
    if (got != (h < served) || s.announced != (got ? 1 : 0)) {
      std::printf("host %d: %d modules, %d announcements after %d hosts served\n", h, s.registered, s.announced,
                  served);
      ++failures;
    }
    for (int other = 0; other < h; ++other)
      if (got && s.module == start[static_cast<size_t>(other)].module) {
        std::printf("hosts %d and %d got one record\n", other, h);
        ++failures;
      }
  }
  if (served < 2) {
    std::printf("only %d hosts served\n", served);
    return 1;
  }

  // Two hosts at once, the first started again now and then meanwhile.
  const REALmoduleDefinition* first = start[0].module;
  const REALmoduleDefinition* second = start[1].module;
  std::atomic<int> strings{0};
  std::thread other([&] {
    for (int c = 0; c < cycles; ++c) strings += callEvery(1, second);
  });
  for (int c = 0; c < cycles; ++c) {
    strings += callEvery(0, first);
    if (c % 50 == 0) entry(&Host<0>::resolve);
  }
  other.join();
  // The hosts past the last slot still get nothing, and the first still its own record.
  entry(&Host<kHosts - 1>::resolve);
  std::vector<Seen> end = everyHost();
  if (end[0].module != first || end[kHosts - 1].registered != 0) {
    std::printf("a later start moved a host's record\n");
    ++failures;
  }
  int crossed = 0;
  for (const Seen& h : end) crossed += h.crossed;
  std::printf(
      "hosts served %d of %d; 2 hosts, %d cycles: %d strings, %d built by the first, %d by the second, "
      "%d crossed\n",
      served, kHosts, cycles, strings.load(), end[0].built, end[1].built, crossed);
  if (crossed != 0 || end[0].built == 0 || end[1].built == 0) ++failures;
  if (hostemu::host().liveStrings() != 0) {
    std::printf("%zu host strings left alive\n", hostemu::host().liveStrings());
    ++failures;
  }
  return failures ? 1 : 0;
}
