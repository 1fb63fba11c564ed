// What a host pays once: each method's first call in a fresh process beside its primitive's first
// run in a fresh process, all in one run, interleaved at random; and the whole dump of
// kvx-sysinfo beside the floor program, run in pairs.
//
//   cold_bench [--runs N] [--table FILE] [--method NAME]
//                                              the first calls (N fresh processes of each, 15 by
//                                              default), of every method or of the one named
//   cold_bench --dump CLI FLOOR [--runs N]     two command lines run alternately (200 pairs): the
//                                              whole dump of kvx-sysinfo beside kvx_floor
//
// A child is this program again (--child method|primitive NAME): it loads the bundle through the
// host emulator (a method) or sets the primitive's table up (a primitive), then times the one
// first call and writes the nanoseconds to its standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/primitives.h"

extern char** environ;

namespace {

int64_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

int child(const std::string& kind, const std::string& name) {
  if (kind == "method") {
    std::vector<bench::Method> methods = bench::loadMethods(KVX_BUNDLE);
    for (const bench::Method& m : methods) {
      if (m.name() != name) continue;
      int64_t start = now();
      hostemu::Answer answer = bench::call(m);
      int64_t took = now() - start;
      std::printf("%lld\n", static_cast<long long>(took));
      return 0;
    }
    return 1;
  }
  // A method whose answer Linux fixes has, as its primitive, that answer handed back.
  const bench::Primitive* p = bench::primitiveFor(name);
  int64_t start = now();
  bench::Fact fact = p ? p->run() : bench::Fact::whole(0);
  int64_t took = now() - start;
  std::printf("%lld\n", static_cast<long long>(took));
  return fact.length > sizeof fact.text ? 1 : 0;
}

// Runs a program with its output to a pipe (kept) or to /dev/null; the wall time in nanoseconds,
// or -1 when it failed.
int64_t run(const std::vector<std::string>& argv, std::string* output) {
  int pipe[2] = {-1, -1};
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output) posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int64_t start = now();
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  if (spawned == 0 && output) {
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  int64_t took = now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string micro(double ns) {
  char text[32];
  std::snprintf(text, sizeof text, ns < 10000 ? "%.1f us" : "%.0f us", ns / 1000);
  return text;
}

// A command line's words (the programs' own arguments are plain words).
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> out;
  for (size_t at = 0; at < line.size();) {
    size_t end = std::min(line.find(' ', at), line.size());
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

int dump(const std::string& cliLine, const std::string& floorLine, int pairs) {
  const std::vector<std::string> cli = words(cliLine), floor = words(floorLine);
  std::vector<double> a, b, ratios;
  for (int warm = 0; warm < 10; ++warm) run(cli, nullptr), run(floor, nullptr);
  for (int i = 0; i < pairs; ++i) {
    // Which of the two goes first alternates, so neither always follows the other.
    int64_t x, y;
    if (i % 2) {
      x = run(cli, nullptr);
      y = run(floor, nullptr);
    } else {
      y = run(floor, nullptr);
      x = run(cli, nullptr);
    }
    if (x < 0 || y < 0) {
      std::fprintf(stderr, "cold_bench: %s or %s failed\n", cliLine.c_str(), floorLine.c_str());
      return 1;
    }
    a.push_back(static_cast<double>(x));
    b.push_back(static_cast<double>(y));
    ratios.push_back(static_cast<double>(x) / static_cast<double>(y));
  }
  std::printf("| %d pairs, one run | first | second | ratio of medians | median of the pairs' ratios |\n", pairs);
  std::printf("|---|---:|---:|---:|---:|\n");
  std::printf("| `%s` / `%s` | %s | %s | %.3fx | %.3fx |\n", cliLine.c_str(), floorLine.c_str(),
              micro(median(a)).c_str(), micro(median(b)).c_str(), median(a) / median(b), median(ratios));
  return 0;
}

int cold(const std::string& self, int runs, const std::string& tablePath, const std::string& only) {
  std::vector<bench::Method> methods = bench::loadMethods(KVX_BUNDLE);
  std::vector<std::string> names;
  for (const bench::Method& m : methods) names.push_back(m.name());
  struct Job {
    size_t method;
    bool primitive;
  };
  std::vector<Job> jobs;
  for (size_t i = 0; i < names.size(); ++i)
    if (only.empty() || names[i] == only) jobs.push_back({i, false}), jobs.push_back({i, true});
  std::map<std::pair<size_t, bool>, std::vector<double>> times;
  std::mt19937 random(20261224);
  for (int r = 0; r < runs; ++r) {
    std::shuffle(jobs.begin(), jobs.end(), random);
    for (const Job& job : jobs) {
      std::string out;
      if (run({self, "--child", job.primitive ? "primitive" : "method", names[job.method]}, &out) < 0) {
        std::fprintf(stderr, "cold_bench: the child for %s failed\n", names[job.method].c_str());
        return 1;
      }
      times[{job.method, job.primitive}].push_back(std::strtod(out.c_str(), nullptr));
    }
  }
  std::string table =
      "| method | first call | its primitive's first run | primitive | ratio | within 1.25x or 10 us |\n";
  table += "|---|---:|---:|---|---:|---|\n";
  int missed = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!times.count({i, false})) continue;
    double m = median(times[{i, false}]), p = median(times[{i, true}]);
    const bench::Primitive* primitive = bench::primitiveFor(methods[i].declaration.name);
    bool met = m <= p * 1.25 || m - p <= 10000;
    missed += !met;
    char row[512];
    std::snprintf(row, sizeof row, "| %s | %s | %s | %s | %.2fx | %s |\n", names[i].c_str(), micro(m).c_str(),
                  micro(p).c_str(), primitive ? primitive->name : "constant: the fixed answer", p > 0 ? m / p : 0,
                  met ? "yes" : "no");
    table += row;
  }
  std::fputs(table.c_str(), stdout);
  std::printf("\n%d fresh processes per method and per primitive, interleaved at random; medians. %d above target.\n",
              runs, missed);
  if (!tablePath.empty()) std::ofstream(tablePath) << table;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--child") return child(args[1], args[2]);
  int runs = 0;
  std::string table, cli, floor, only;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size()) runs = std::atoi(args[++i].c_str());
    else if (args[i] == "--table" && i + 1 < args.size()) table = args[++i];
    else if (args[i] == "--method" && i + 1 < args.size()) only = args[++i];
    else if (args[i] == "--dump" && i + 2 < args.size()) cli = args[++i], floor = args[++i];
    else {
      std::fprintf(stderr,
                   "usage: cold_bench [--runs N] [--table FILE] [--method NAME] | --dump CLI FLOOR [--runs N]\n");
      return 2;
    }
  }
  if (!cli.empty()) return dump(cli, floor, runs > 0 ? runs : 200);
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 1;
  self[n] = '\0';
  return cold(self, runs > 0 ? runs : 15, table, only);
}
