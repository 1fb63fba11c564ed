// Every method from 16 threads at once, through the built bundle, as a host with several threads
// calls them: no crash, no host string left alive, and every answer equal to the single-threaded
// one, but for the figures that change by themselves (free memory, the current clock).
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "e2e/support.h"

namespace {

bool sameAnswer(const hostemu::Answer& a, const hostemu::Answer& b) {
  return a.type == b.type && a.isNil == b.isNil && (a.real == b.real || (a.real != a.real && b.real != b.real)) &&
         a.integer == b.integer && a.bytes == b.bytes && a.encoding == b.encoding && a.tagged == b.tagged;
}

// Rounds per thread: 1,000 unless KVX_THREAD_ROUNDS says otherwise (a slow sanitizer build may ask
// for fewer).
int rounds() {
  const char* text = std::getenv("KVX_THREAD_ROUNDS");
  int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 1000;
}

TEST(Threads, SixteenThreadsCallEveryMethodAndGetTheSameAnswers) {
  const REALmoduleDefinition* m = e2e::startedModule();
  ASSERT_NE(m, nullptr);
  hostemu::Host& host = hostemu::host();
  host.recording = false;

  const std::set<std::string> live = {"AvailableRAM", "CPUSpeed", "_CPUSpeedHz", "_CurrentProcessorSpeed"};
  std::vector<hostemu::Declaration> declarations;
  std::vector<hostemu::Answer> expected;
  for (REALword i = 0; i < m->methodCount; ++i) {
    declarations.push_back(hostemu::parseDeclaration(m->methods[i].declaration));
    expected.push_back(hostemu::call(m->methods[i], declarations.back()));
  }
  size_t stringsBefore = host.liveStrings();

  constexpr int kThreads = 16;
  const int perThread = rounds();
  std::atomic<long> differences{0};
  std::atomic<int> firstDifferent{-1};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < perThread; ++round) {
        // Each thread starts at another method, so different methods run side by side.
        for (REALword k = 0; k < m->methodCount; ++k) {
          REALword i = (k + static_cast<REALword>(t) * 7) % m->methodCount;
          hostemu::Answer a = hostemu::call(m->methods[i], declarations[i]);
          if (!live.count(declarations[i].name) && !sameAnswer(a, expected[i])) {
            ++differences;
            int none = -1;
            firstDifferent.compare_exchange_strong(none, static_cast<int>(i));
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  host.recording = true;

  EXPECT_EQ(differences.load(), 0) << "first different: "
                                   << (firstDifferent >= 0 ? m->methods[firstDifferent].declaration : "none");
  EXPECT_EQ(host.liveStrings(), stringsBefore) << "host strings left alive";
  EXPECT_EQ(host.badUnlocks(), 0);
}

}  // namespace
