// The resident memory that the plug-in costs its host: a host alone (this program, which links
// nothing the plug-in uses), then the same process after loading the bundle and calling every
// method once, the GL capability test aside (its driver's memory is the system's, measured on its
// own). Prints both figures and the difference in KiB.
#include <cstdio>

#include "bench/bench_support.h"

int main() {
  long alone = bench::residentKiB();
  std::vector<bench::Method> methods = bench::loadMethods(KVX_BUNDLE);
  long loaded = bench::residentKiB();
  for (const bench::Method& m : methods)
    if (m.declaration.name != "MacHasHardwareAcceleratedCoreImage") bench::call(m);
  long after = bench::residentKiB();
  std::printf("host alone %ld KiB, bundle loaded %ld KiB, every method once %ld KiB: +%ld KiB\n", alone, loaded, after,
              after - alone);
  return alone > 0 && after > 0 ? 0 : 1;
}
