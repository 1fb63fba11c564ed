// Each method's cost through the built bundle beside the cost of the cheapest correct way to learn
// its fact on this machine (bench/primitives.cpp), in one process, interleaved and repeated; after
// the run, a table of medians, ratios and the plug-in's heap allocations per call.
//
//   methods_bench [--table=FILE.md] [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/primitives.h"

// --- heap allocations, counted while a measured loop runs ----------------------------------------
// malloc and its kin are replaced for the whole process (the bundle's calls reach these first) and
// forward to glibc's own. Allocations made inside the host's string services are not the plug-in's
// and are not counted.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

inline void counted() {
  if (counting.load(std::memory_order_relaxed) && !bench::insideHost())
    allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
  counted();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  counted();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  counted();
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }

namespace {

using bench::Fact;
using bench::Method;

struct Counting {
  Counting() {
    allocations = 0;
    counting = true;
  }
  ~Counting() { counting = false; }
  static void report(benchmark::State& state) {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations.load()), benchmark::Counter::kAvgIterations);
  }
};

// A primitive's answer as the host sees a method's: in the emulator's answer record, text in a
// host string that is read and given back (the steps of hostemu::call after the method returns).
hostemu::Answer asTheHostSees(const Method& m, const Fact& f) {
  hostemu::Answer a;
  a.type = m.declaration.type;
  if (a.type == "double") {
    a.real = f.real;
  } else if (a.type != "string") {
    a.integer = f.integer;
  } else if (!(a.isNil = f.nil)) {
    REALstring s = bench::hostString(f.text, f.length);
    a.bytes = hostemu::Host::bytes(s);
    a.encoding = hostemu::Host::encoding(s);
    a.tagged = hostemu::Host::tagged(s);
    bench::release(s);
  }
  return a;
}

Fact factOf(const hostemu::Answer& a) {
  if (a.type == "double") return Fact::number(a.real);
  if (a.type != "string") return Fact::whole(a.integer);
  return a.isNil ? Fact::none() : Fact::bytes(a.bytes.data(), a.bytes.size());
}

// Whether a primitive's answer is the method's. The free-memory figure moves between two reads.
bool same(const Method& m, const Fact& method, const Fact& primitive) {
  if (m.declaration.name == "AvailableRAM")
    return std::fabs(method.real - primitive.real) <= 0.02 * std::fabs(method.real);
  if (method.nil || primitive.nil) return method.nil == primitive.nil;
  return method.real == primitive.real && method.integer == primitive.integer && method.length == primitive.length &&
         std::memcmp(method.text, primitive.text, method.length) == 0;
}

struct Row {
  std::string method, primitive;
  bool sameAnswer = false;
  long readingAllocations = 0;  // the emulator's copy of the answer's bytes, not the plug-in's
};

// The medians of every benchmark, by name, as the run reports them.
struct Median {
  double nanoseconds = 0;
  double allocs = 0;
};

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, Median> medians;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        auto counter = run.counters.find("allocs");
        medians[run.run_name.function_name] = {run.GetAdjustedRealTime(),
                                               counter == run.counters.end() ? 0.0 : counter->second.value};
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

std::string duration(double ns) {
  char text[32];
  if (ns < 1000) std::snprintf(text, sizeof text, "%.0f ns", ns);
  else if (ns < 1e6) std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
  else std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
  return text;
}

void printTable(const std::vector<Row>& rows, const std::map<std::string, Median>& medians, const std::string& file) {
  std::string table =
      "| method | time | cheapest correct primitive | its time | ratio | allocations per call | same answer |\n"
      "|---|---:|---|---:|---:|---:|---|\n";
  for (const Row& r : rows) {
    auto method = medians.find("Method/" + r.method);
    auto primitive = medians.find("Primitive/" + r.method);
    if (method == medians.end() || primitive == medians.end()) continue;
    char line[512];
    double ratio = primitive->second.nanoseconds > 0 ? method->second.nanoseconds / primitive->second.nanoseconds : 0;
    std::snprintf(line, sizeof line, "| %s | %s | %s | %s | %.2fx | %.0f | %s |\n", r.method.c_str(),
                  duration(method->second.nanoseconds).c_str(), r.primitive.c_str(),
                  duration(primitive->second.nanoseconds).c_str(), ratio,
                  std::max(0.0, std::round(method->second.allocs) - static_cast<double>(r.readingAllocations)),
                  r.sameAnswer ? "yes" : "NO");
    table += line;
  }
  std::printf("\n%s", table.c_str());
  if (file.empty()) return;
  if (FILE* out = std::fopen(file.c_str(), "w")) {
    std::fputs(table.c_str(), out);
    std::fclose(out);
    std::printf("\n(written to %s)\n", file.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string tableFile;
  // Defaults first, so flags given on the command line win.
  std::vector<char*> args = {argv[0]};
  static char defaults[][64] = {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=10",
                                "--benchmark_min_time=0.05", "--benchmark_report_aggregates_only=true"};
  for (char* d : defaults) args.push_back(d);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--table=", 8) == 0) tableFile = argv[i] + 8;
    else args.push_back(argv[i]);
  }

  static std::vector<Method> methods = bench::loadMethods(KVX_BUNDLE);
  std::vector<Row> rows;
  static std::vector<Fact> constants;  // the fixed answers, by method, for their primitive
  constants.reserve(methods.size());
  for (const Method& m : methods) {
    Row row;
    row.method = m.name();
    hostemu::Answer answer = bench::call(m);
    Fact expected = factOf(answer);
    {
      Counting c;
      std::string copy(answer.bytes);
      benchmark::DoNotOptimize(copy);
      row.readingAllocations = allocations;
    }
    const bench::Primitive* primitive = bench::primitiveFor(m.declaration.name);
    bench::PrimitiveFn run = primitive ? primitive->run : nullptr;
    constants.push_back(expected);
    const Fact* constant = &constants.back();
    row.primitive = primitive ? primitive->name : "constant: the fixed answer";
    row.sameAnswer = same(m, expected, run ? run() : *constant);
    rows.push_back(row);

    const Method* method = &m;
    benchmark::RegisterBenchmark(("Method/" + row.method).c_str(), [method](benchmark::State& state) {
      Counting c;
      for (auto _ : state) {
        hostemu::Answer a = bench::call(*method);
        benchmark::DoNotOptimize(a);
      }
      Counting::report(state);
    });
    benchmark::RegisterBenchmark(("Primitive/" + row.method).c_str(), [method, run, constant](benchmark::State& state) {
      Counting c;
      for (auto _ : state) {
        hostemu::Answer a = asTheHostSees(*method, run ? run() : *constant);
        benchmark::DoNotOptimize(a);
      }
      Counting::report(state);
    });
  }

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  printTable(rows, collector.medians, tableFile);
  return 0;
}
