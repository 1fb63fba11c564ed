// Each method's cost through the built bundle, beside the cost of the raw system call behind it.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "hostemu/hostemu.h"

namespace {

void RawGethostname(benchmark::State& state) {
  char name[256];
  for (auto _ : state) benchmark::DoNotOptimize(gethostname(name, sizeof name));
}
BENCHMARK(RawGethostname);

void RawSysinfo(benchmark::State& state) {
  struct sysinfo info {};
  for (auto _ : state) benchmark::DoNotOptimize(sysinfo(&info));
}
BENCHMARK(RawSysinfo);

void RawGetpwuid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(getpwuid(geteuid()));
}
BENCHMARK(RawGetpwuid);

void RawReadSysfsFile(benchmark::State& state) {
  for (auto _ : state) {
    FILE* f = std::fopen("/sys/class/dmi/id/product_name", "r");
    char line[128] = {};
    if (f) {
      benchmark::DoNotOptimize(std::fgets(line, sizeof line, f));
      std::fclose(f);
    }
  }
}
BENCHMARK(RawReadSysfsFile);

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  auto plugin = hostemu::Plugin::load(KVX_BUNDLE, error);
  if (!plugin) {
    std::fprintf(stderr, "methods_bench: %s\n", error.c_str());
    return 1;
  }
  plugin->start();
  if (hostemu::host().modules.empty()) return 1;
  const REALmoduleDefinition* module = hostemu::host().modules.front();
  for (REALword i = 0; i < module->methodCount; ++i) {
    const REALmethodDefinition* row = &module->methods[i];
    hostemu::Declaration d = hostemu::parseDeclaration(row->declaration);
    std::string name = "Method/" + d.name + (d.parameters.empty() ? "" : "(args)");
    benchmark::RegisterBenchmark(name.c_str(), [row, d](benchmark::State& state) {
      for (auto _ : state) {
        hostemu::Answer a = hostemu::call(*row, d);
        benchmark::DoNotOptimize(a);
        hostemu::host().events.clear();  // keep the host's record from growing
      }
    });
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
