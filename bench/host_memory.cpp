// The resident memory that the plug-in costs its host: a host alone (this program, which links
// nothing the plug-in uses), then the same process after loading the bundle and calling every
// method once, the GL capability test aside (its driver's memory is the system's, measured on its
// own). Prints both figures and the difference in KiB; with --each, what each first call adds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/bench_support.h"

// With --each, also the growth of each method's first call that grows it.
int main(int argc, char** argv) {
  bool each = argc > 1 && std::strcmp(argv[1], "--each") == 0;
  // Of that, the private memory (RssAnon): what the host pays alone; the rest is pages of
  // libraries and of fontconfig's caches, shared with every process that maps them.
  auto anonymous = [] { return bench::statusKiB("RssAnon:"); };
  long anonymousAlone = anonymous();
  long alone = bench::residentKiB();
  std::vector<bench::Method> methods = bench::loadMethods(KVX_BUNDLE);
  long loaded = bench::residentKiB();
  for (const bench::Method& m : methods) {
    if (m.declaration.name == "MacHasHardwareAcceleratedCoreImage") continue;
    long before = each ? bench::residentKiB() : 0;
    bench::call(m);
    if (long grown = each ? bench::residentKiB() - before : 0; grown > 0)
      std::printf("  %s +%ld KiB\n", m.name().c_str(), grown);
  }
  long after = bench::residentKiB();
  std::printf("private memory (RssAnon): host alone %ld KiB, after every method once %ld KiB\n", anonymousAlone,
              anonymous());
  std::printf("host alone %ld KiB, bundle loaded %ld KiB, every method once %ld KiB: +%ld KiB\n", alone, loaded, after,
              after - alone);
  return alone > 0 && after > 0 ? 0 : 1;
}
