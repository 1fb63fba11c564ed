// What the plug-in keeps between calls: only complete readings, read under no lock, libraries
// bound once they load, and the fork handler's locks, held and given back in its order.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calls/fork.h"
#include "calls/library.h"
#include "host/queries.h"
#include "machine/linux/kept.h"
#include "unit/support.h"

namespace {

using kvx::platform::sysfacts::KeptFact;
using kvx::platform::sysfacts::Reading;

TEST(KeptFact, OnlyACompleteReadingIsKept) {
  struct Step {
    Reading<std::string> reading;  // what the read gives if it is asked
    std::string answer;
    int reads;  // reads made so far
  };
  const Step steps[] = {
      {{"partial", false}, "partial", 1},
      {{"", false}, "", 2},
      {{"whole", true}, "whole", 3},
      {{"other", true}, "whole", 3},  // kept: not asked again
  };
  KeptFact<std::string> kept;
  int reads = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.answer);
    EXPECT_EQ(kept.get([&] {
      ++reads;
      return s.reading;
    }),
              s.answer);
    EXPECT_EQ(reads, s.reads);
  }
}

TEST(KeptFact, ManyThreadsReadOnce) {
  KeptFact<int> kept;
  std::atomic<int> reads{0};
  std::vector<std::thread> threads;
  std::vector<int> seen(16);
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      seen[t] = kept.get([&] {
        ++reads;
        return Reading<int>{42, true};
      });
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(reads.load(), 1);
  for (int n : seen) EXPECT_EQ(n, 42);
}

TEST(KeptFact, ACallOnTheReadingThreadInsideItsReadingDoesNotWaitForIt) {
  // As a handler that interrupted the reading would call: a fact read from files is read again
  // and that reading not kept; a probe is not entered again and answers an empty value.
  KeptFact<std::string> file;
  KeptFact<std::string, false> probe;
  int reads = 0;
  std::string inside = "unset";
  auto outer = [&](auto& fact) {
    return fact.get([&] {
      ++reads;
      inside = fact.get([&] {
        ++reads;
        return Reading<std::string>{"inside", true};
      });
      return Reading<std::string>{"outer", true};
    });
  };
  EXPECT_EQ(outer(file), "outer");
  EXPECT_EQ(inside, "inside");
  EXPECT_EQ(reads, 2);
  reads = 0;
  EXPECT_EQ(outer(probe), "outer");
  EXPECT_EQ(inside, "");
  EXPECT_EQ(reads, 1);
  auto again = [] { return Reading<std::string>{"again", true}; };
  EXPECT_EQ(file.get(again), "outer") << "the outer reading is the one kept";
  EXPECT_EQ(probe.get(again), "outer") << "the outer reading is the one kept";
}

TEST(KeptFact, AForkWhileAnotherThreadReadsReturnsAtOnceAndTheChildReadsItself) {
  // A user-mode emulator forks a threaded guest with its own locks held now and then.
  if (std::getenv("KVX_UNDER_EMULATOR"))
    GTEST_SKIP() << "the emulator's fork of a threaded program can hang in the emulator";
  KeptFact<int> kept;
  std::atomic<bool> reading{false}, finish{false};
  std::thread reader([&] {
    kept.get([&] {
      reading = true;
      while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return Reading<int>{1, true};
    });
  });
  while (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    _exit(kept.get([] { return Reading<int>{2, true}; }) == 2 ? 0 : 1);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_LT(ms, 100.0) << "the fork waited for the reading";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child answered by its own reading: " << status;
  finish = true;
  reader.join();
  EXPECT_EQ(kept.get([] { return Reading<int>{3, true}; }), 1);
}

struct Libm {
  double (*cos)(double) = nullptr;
};
int fills = 0;
bool failing = true;
bool fillLibm(void* library, Libm& m) {
  ++fills;
  return !failing && kvx::library::bind(library, "cos", m.cos);
}

TEST(BoundLibrary, BoundAtTheFirstUseThatLoadsItAndKept) {
  kvx::library::Bound<Libm> libm("libm.so.6", fillLibm);
  kvx::library::Bound<Libm> missing("libkvx-none.so.0", fillLibm);
  EXPECT_EQ(missing.get(), nullptr);
  EXPECT_EQ(missing.get(), nullptr) << "asked again, still missing";
  EXPECT_EQ(fills, 0) << "nothing to bind from a library that did not load";
  EXPECT_EQ(libm.get(), nullptr) << "a function missing: nothing kept";
  failing = false;
  const Libm* bound = libm.get();
  ASSERT_NE(bound, nullptr) << "asked again at the next use";
  EXPECT_EQ(bound->cos(0.0), 1.0);
  EXPECT_EQ(libm.get(), bound);
  EXPECT_EQ(fills, 2) << "bound once it loaded, then kept";
}

class ForkHandler : public kvxtest::QueryTest {};

TEST_F(ForkHandler, HoldsEveryPartInItsRankOrder) {
  // Every owner of a lock registered its part, whatever order the files' static objects were
  // made in, and the parts are held in the order the code nests their locks.
  const std::vector<std::string> order = {"font", "version",  "gl",      "libraries", "folders", "displays",
                                          "cgl",  "registry", "machine", "strings",   "objects"};
  std::vector<std::string> held;
  for (size_t i = 0; i < kvx::forking::partCount(); ++i)
    if (std::string_view(kvx::forking::partName(i)).substr(0, 5) != "test-")
      held.emplace_back(kvx::forking::partName(i));
  EXPECT_EQ(held, order);
}

TEST(ForkParts, TakeTheirPlaceByRankAndRefuseATakenRank) {
  // Parts made here after the plug-in's own (their hold and release do nothing, so they may stay):
  // each goes to its rank's place; a taken rank is refused.
  static const size_t before = kvx::forking::partCount(), dropped = kvx::forking::droppedParts();
  static const kvx::forking::Part first(
      "test-first", 1, [] {}, [] {});
  static const kvx::forking::Part taken(
      "test-taken", 1, [] {}, [] {});
  ASSERT_EQ(kvx::forking::partCount(), before + 1);
  EXPECT_STREQ(kvx::forking::partName(0), "test-first");
  EXPECT_STREQ(kvx::forking::partName(1), "font");
  EXPECT_EQ(kvx::forking::droppedParts(), dropped + 1);
  EXPECT_EQ(kvx::forking::partName(before + 1), nullptr);
}

TEST_F(ForkHandler, HoldsEveryLockAndGivesEachBack) {
  // Held and given back twice over, as around two forks; every lock is free afterwards, so each
  // part still answers (a lock left held would hang here).
  for (int round = 0; round < 2; ++round) {
    kvx::forking::prepare();
    kvx::forking::afterFork();
  }
  std::thread other([] {
    kvx::forking::prepare();
    kvx::forking::afterFork();
  });
  other.join();
  fake->processors = 6;
  EXPECT_EQ(ProcessorCount(), 6);
  EXPECT_FALSE(isLeopard());                                // the version cache
  EXPECT_EQ(kvxtest::take(GetMacModel()), std::nullopt);    // registry, constant strings, objects
  EXPECT_EQ(kvxtest::take(GetSystemFont()), std::nullopt);  // the framework's loading, folders
  expectNothingLeftAlive();
}

}  // namespace
