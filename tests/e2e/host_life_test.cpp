// The built bundle through a host's whole life, each scenario in a process of its own
// (tests/e2e/host_life.cpp): forks from a threaded host, a daemon's descriptors, descriptors
// exhausted before the first call, 500 loads and unloads, a second host, and hosts side by side.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "e2e/support.h"

namespace {

const std::string kHostLife = KVX_HOST_LIFE;
const std::string kForkBusy = KVX_FORK_BUSY;
const std::string kBundle = KVX_BUNDLE;

// Figures that change by themselves between two processes.
const std::set<std::string> kLive = {"AvailableRAM", "CPUSpeed", "_CPUSpeedHz", "_CurrentProcessorSpeed"};

// A scratch folder, removed with everything in it.
class Scratch {
 public:
  Scratch() {
    char pattern[] = "/tmp/kvx-host-life-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~Scratch() {
    if (!path_.empty()) e2e::run("rm -rf '" + path_ + "'");
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every method's answer, by row, from the lines "Name<TAB>answer".
std::vector<std::pair<std::string, std::string>> answers(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) rows.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  return rows;
}

TEST(HostLife, ChildrenForkedWhileEightThreadsCallAnswerEveryMethodInTime) {
#if defined(KVX_ASAN)
  // This AddressSanitizer's allocator takes no part in fork: a child forked while another thread
  // allocates waits on the allocator's lock, whatever the plug-in does.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe";
#endif
  // A user-mode emulator forks a threaded guest with its own locks held now and then; the child
  // then waits inside the emulator, where no deadline of the guest's reaches it.
  if (std::getenv("KVX_UNDER_EMULATOR"))
    GTEST_SKIP() << "the emulator's fork of a threaded program can hang in the emulator";
  // 100 forks from two threads; each child calls all 57 methods under a 10 s deadline.
  e2e::Run r = e2e::run("'" + kHostLife + "' fork '" + kBundle + "' 100 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("forks 100 hung 0 failed 0"), std::string::npos) << r.out;
}

TEST(HostLife, ForksWhileALibraryLoadsOnAnotherThreadReturnAtOnceAndTheChildrenAnswer) {
  if (std::getenv("KVX_UNDER_EMULATOR"))
    GTEST_SKIP() << "the emulator's fork of a threaded program can hang in the emulator";
  // Each load slowed 1.5 s by the preloaded dlopen; three forks during it. A fork that waited for
  // the load would take over a second.
  struct Case {
    const char* what;
    std::string arguments;
    const char* slowed;
    const char* asan;  // the leak checker's options
  };
  const Case cases[] = {
      // The GL drivers keep what they allocate for the life of the process.
      {"the GL probe", "gl", "libEGL", ":detect_leaks=0"},
      {"the system font's first load", "font '" KVX_TEST_FRAMEWORKS "/full'", "Carbon", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Run r = e2e::run(std::string("LD_PRELOAD='") + KVX_SLOW_DLOPEN + "' KVX_SLOW_DLOPEN=" + c.slowed +
                          " KVX_SLOW_MS=1500 ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0" + c.asan + "\" '" +
                          kForkBusy + "' " + c.arguments + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    size_t at = r.out.find("slowest ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::atof(r.out.c_str() + at + 8), 100.0) << r.out;
    at = r.out.find(", the work ");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(std::atof(r.out.c_str() + at + 11), 1500.0) << "the load was slowed: " << r.out;
  }
}

TEST(HostLife, ADaemonsOwnDescriptorsAreNeitherReadNorClosed) {
  // ProcessorCount from the host's file on a reused number would say 4.
  Scratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string file = scratch.path() + "/online";
  std::ofstream(file) << "0-3\n";
  e2e::Run r = e2e::run("'" + kHostLife + "' daemonize '" + kBundle + "' '" + file + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("the host's own now on"), std::string::npos) << r.out;
}

TEST(HostLife, AfterDescriptorsRanOutBeforeTheFirstCallEveryAnswerIsAFreshProcesss) {
#if defined(KVX_ASAN)
  // UndefinedBehaviorSanitizer's type check opens a pipe to test memory: with no descriptor free
  // it reports every object it has not yet seen. The unit tests show each kept fact's recovery
  // in this build, their types seen before the table is filled.
  GTEST_SKIP() << "UndefinedBehaviorSanitizer's type check needs a free descriptor";
#endif
  e2e::Run fresh = e2e::run("'" + kHostLife + "' answers '" + kBundle + "'");
  e2e::Run recovered = e2e::run("'" + kHostLife + "' emfile '" + kBundle + "'");
  ASSERT_EQ(fresh.status, 0) << fresh.out;
  ASSERT_EQ(recovered.status, 0) << recovered.out;
  auto expected = answers(fresh.out);
  auto got = answers(recovered.out);
  ASSERT_EQ(expected.size(), 57u) << fresh.out;
  ASSERT_EQ(got.size(), expected.size()) << recovered.out;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].first, expected[i].first);
    if (!kLive.count(expected[i].first)) {
      EXPECT_EQ(got[i].second, expected[i].second) << expected[i].first;
    }
  }
}

#if !defined(KVX_SANITIZED)
// The growth of resident memory per cycle that the last line of a reload run reports (a
// sanitizer's own bookkeeping of freed memory hides it there).
double growthPerCycle(const std::string& out) {
  size_t at = out.rfind("growth per cycle: ");
  return at == std::string::npos ? 1e9 : std::atof(out.c_str() + at + 18);
}
#endif

// Copies of the bundle in folders of their own, as a host that installs it twice has them.
std::vector<std::string> copies(const Scratch& scratch, int n) {
  std::vector<std::string> bundles;
  for (int i = 0; i < n; ++i) {
    std::string folder = scratch.path() + "/copy" + std::to_string(i);
    e2e::run("mkdir -p '" + folder + "' && cp -r '" + kBundle + "' '" + folder + "/'");
    bundles.push_back(folder + "/SystemInformationKVX.bundle");
  }
  return bundles;
}

TEST(HostLife, FiveHundredLoadsCallsAndUnloadsEachSucceedInBoundedMemory) {
  Scratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  struct Case {
    const char* what;
    std::vector<std::string> bundles;
  };
  const Case cases[] = {{"one copy", {kBundle}}, {"two copies from two folders", copies(scratch, 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string command = "'" + kHostLife + "' reload 500";
    for (const std::string& b : c.bundles) command += " '" + b + "'";
    e2e::Run r = e2e::run(command + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("cycles 500 failures 0"), std::string::npos) << r.out;
#if !defined(KVX_SANITIZED)
    // Noise only: a page now and then over 450 cycles (a kilobyte a cycle would be 450 KiB). Not
    // under a user-mode emulator, which keeps memory of each thread the host starts.
    if (!std::getenv("KVX_UNDER_EMULATOR")) {
      EXPECT_LT(growthPerCycle(r.out), 0.5) << r.out;
    }
#endif
  }
}

TEST(HostLife, ASecondHostGetsTheModuleAndBuildsEveryString) {
  e2e::Run r = e2e::run("'" + kHostLife + "' rehost '" + kBundle + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("second host: 1 registered"), std::string::npos) << r.out;
}

TEST(HostLife, TwoHostsOfOneImageEachBuildTheirStringsThroughThemselves) {
  // 500 cycles of every method from each of two hosts at once; the hosts past the plug-in's
  // slots get nothing.
  e2e::Run r = e2e::run("'" + kHostLife + "' hosts '" + kBundle + "' 500 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("hosts served 4 of 8"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 0 crossed"), std::string::npos) << r.out;
}

}  // namespace
