// Calls every method of the built bundle many times through the host emulator and prints, as a
// Markdown table, each method's resident-memory growth: VmRSS after its first call against
// VmRSS after its last.
//
//   kvx_soak [--calls N] [--method NAME]...   (N defaults to 1,000,000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "bench/bench_support.h"

int main(int argc, char** argv) {
  long calls = 1000000;
  std::set<std::string> wanted;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::strtol(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--method") == 0 && i + 1 < argc) {
      wanted.insert(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: kvx_soak [--calls N] [--method NAME]...\n");
      return 2;
    }
  }
  if (calls < 1) calls = 1;

  std::vector<bench::Method> methods = bench::loadMethods(KVX_BUNDLE);
  std::printf(
      "| method | calls | VmRSS after the first call | after the last | growth | seconds |\n"
      "|---|---:|---:|---:|---:|---:|\n");
  long total = 0;
  for (const bench::Method& m : methods) {
    if (!wanted.empty() && !wanted.count(m.declaration.name) && !wanted.count(m.name())) continue;
    auto start = std::chrono::steady_clock::now();
    bench::call(m);
    long first = bench::residentKiB();
    for (long i = 1; i < calls; ++i) bench::call(m);
    long last = bench::residentKiB();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    total += last - first;
    std::printf("| %s | %ld | %ld KiB | %ld KiB | %+ld KiB | %.1f |\n", m.name().c_str(), calls, first, last,
                last - first, seconds);
    std::fflush(stdout);
  }
  std::printf("\nTotal growth after the first calls: %+ld KiB.\n", total);
  return 0;
}
