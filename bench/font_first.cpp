// The first SystemFont's cost: our Carbon library's first GetFontName (fontconfig asked in its
// helper process) beside the in-process load it replaced (fontconfig opened, its configuration
// and fonts loaded and system-ui matched on a thread of the caller's process), each in a fresh
// process, run in pairs in one run, the order alternating.
//   kvx_font_first [PAIRS]   (200 by default)
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kCarbon = std::string(KVX_BUNDLE) + "/Contents/Frameworks/Carbon.framework/Carbon";

int64_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  // The seconds are widened to 64 bits before the multiplication, so 2 s and 5 ns give 2000000005.
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// In a fresh process: the nanoseconds of the first answer, or -1 when there was none.
int64_t helper() {
  void* carbon = dlopen(kCarbon.c_str(), RTLD_NOW | RTLD_LOCAL);
  auto getFontName = carbon ? reinterpret_cast<void (*)(short, unsigned char*)>(dlsym(carbon, "GetFontName")) : nullptr;
  if (!getFontName) return -1;
  // Zeroed so that a call that writes nothing leaves the length byte, name[0], at 0, which is
  // reported as no name.
  unsigned char name[256] = {};
  // The clock starts after dlopen and dlsym, so the cost of loading Carbon itself is left out.
  const int64_t start = now();
  getFontName(0, name);
  const int64_t took = now() - start;
  return name[0] ? took : -1;
}

// Here the clock also covers starting the thread and opening the library. Each early return in the
// thread leaves named false, which becomes -1.
int64_t inProcess() {
  const int64_t start = now();
  bool named = false;
  std::thread loader([&] {
    void* fc = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!fc) return;
    auto load = reinterpret_cast<FcConfig* (*)()>(dlsym(fc, "FcInitLoadConfigAndFonts"));
    auto parse = reinterpret_cast<FcPattern* (*)(const FcChar8*)>(dlsym(fc, "FcNameParse"));
    auto substitute = reinterpret_cast<FcBool (*)(FcConfig*, FcPattern*, FcMatchKind)>(dlsym(fc, "FcConfigSubstitute"));
    auto defaults = reinterpret_cast<void (*)(FcPattern*)>(dlsym(fc, "FcDefaultSubstitute"));
    auto match = reinterpret_cast<FcPattern* (*)(FcConfig*, FcPattern*, FcResult*)>(dlsym(fc, "FcFontMatch"));
    auto get =
        reinterpret_cast<FcResult (*)(const FcPattern*, const char*, int, FcChar8**)>(dlsym(fc, "FcPatternGetString"));
    FcConfig* config = load ? load() : nullptr;
    FcPattern* pattern = config && parse ? parse(reinterpret_cast<const FcChar8*>("system-ui")) : nullptr;
    if (!pattern || !substitute || !defaults || !match || !get) return;
    substitute(config, pattern, FcMatchPattern);
    defaults(pattern);
    FcResult result;
    FcPattern* found = match(config, pattern, &result);
    FcChar8* family = nullptr;
    named = found && get(found, FC_FAMILY, 0, &family) == FcResultMatch && family;
  });
  // The join must come before both the clock and named are read: it ends the measured work and
  // makes the thread's write to named visible here.
  loader.join();
  const int64_t took = now() - start;
  return named ? took : -1;
}

// Runs first in a forked child, so nothing it loads stays in this process to speed up a later run.
// The result comes back through a pipe as eight raw bytes.
int64_t fresh(int64_t (*first)()) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    int64_t took = first();
    // _exit skips the exit handlers and stdio buffers copied from the parent.
    _exit(::write(fds[1], &took, sizeof took) == sizeof took ? 0 : 1);
  }
  ::close(fds[1]);
  int64_t took = -1;
  // The parent's write end is already closed, so a child that dies without writing gives end of
  // file, not a hang, and the short read becomes -1.
  if (pid < 0 || ::read(fds[0], &took, sizeof took) != sizeof took) took = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return took;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it picks the upper
// middle: of 200 values, the 101st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<double> before, after, ratios;
  for (int i = 0; i < pairs; ++i) {
    int64_t a, b;
    // Even pairs run the in-process load first and odd pairs the helper, so neither side always
    // gains from what the other left warm in the system.
    if (i % 2) {
      b = fresh(helper);
      a = fresh(inProcess);
    } else {
      a = fresh(inProcess);
      b = fresh(helper);
    }
    if (a <= 0 || b <= 0) {
      std::fprintf(stderr, "kvx_font_first: a first call gave no name\n");
      return 1;
    }
    before.push_back(a / 1e6);
    after.push_back(b / 1e6);
    // Below 1 means the helper was faster: 5 ms against 20 ms gives 0.25.
    ratios.push_back(static_cast<double>(b) / a);
  }
  std::printf(
      "| %d pairs, one run | in-process load | helper process | ratio of medians | median of the pairs' ratios |\n",
      pairs);
  std::printf("| first SystemFont | %.2f ms | %.2f ms | %.3f | %.3f |\n", median(before), median(after),
              median(after) / median(before), median(ratios));
  return 0;
}
