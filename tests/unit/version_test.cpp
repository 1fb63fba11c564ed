/*
 * Checks the release numbers, the predicates and the text built from them, and how often the
 * machine is asked for them. The first query that needs the release makes three reads and fills a
 * process-wide cache, which answers every later query here, even after a failed fill or a change
 * of the fake machine. The remaining tests cover a host without a string builder, the decimal
 * digits of 'sysv', and the Windows queries, which give fixed answers here without asking the
 * machine.
 */
#include <vector>

#include "CoreServices/CoreServices.h"
#include "calls/faults.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvxtest::take;
using kvxtest::Text;

using Fact = kvx::platform::FakeMachine::Fact;
using kvx::platform::SystemVersion;

// What the machine answers is kept apart from what the queries must return, since a failed read
// shows as 0. The text is held separately too, because it drops trailing zero parts.
struct VersionCase {
  const char* name;
  std::optional<int32_t> major, minor, bugFix;  // nullopt: the read fails
  int32_t expectMajor, expectMinor, expectBugFix;
  bool leopard, snowLeopard, lion, mountainLion;
  const char* text;
};

const VersionCase kCases[] = {
    {"10_8_2", 10, 8, 2, 10, 8, 2, true, true, true, true, "Mac OS X 10.8.2"},
    {"10_7_5", 10, 7, 5, 10, 7, 5, true, true, true, false, "Mac OS X 10.7.5"},
    {"10_4_11", 10, 4, 11, 10, 4, 11, false, false, false, false, "Mac OS X 10.4.11"},
    {"10_5_0", 10, 5, 0, 10, 5, 0, true, false, false, false, "Mac OS X 10.5"},
    {"10_6_8", 10, 6, 8, 10, 6, 8, true, true, false, false, "Mac OS X 10.6.8"},
    {"10_8_0", 10, 8, 0, 10, 8, 0, true, true, true, true, "Mac OS X 10.8"},
    {"10_0_4", 10, 0, 4, 10, 0, 4, false, false, false, false, "Mac OS X 10.0.4"},
    {"10_0_3", 10, 0, 3, 10, 0, 3, false, false, false, false, "Mac OS X 10.0.3"},
    {"10_0_0", 10, 0, 0, 10, 0, 0, false, false, false, false, "Mac OS X 10"},
    {"9_8_1", 9, 8, 1, 9, 8, 1, false, false, false, false, "Mac OS X 9.8.1"},
    {"9_2_2", 9, 2, 2, 9, 2, 2, false, false, false, false, "Mac OS X 9.2.2"},
    {"11_0", 11, 0, 0, 11, 0, 0, false, false, false, false, "Mac OS X 11"},
    {"11_8", 11, 8, 0, 11, 8, 0, true, true, true, true, "Mac OS X 11.8"},
    {"all_reads_fail", {}, {}, {}, 0, 0, 0, false, false, false, false, "Mac OS X 0"},
    {"minor_fails", 10, {}, 3, 10, 0, 3, false, false, false, false, "Mac OS X 10.0.3"},
    {"minor_fails_no_bugfix", 10, {}, {}, 10, 0, 0, false, false, false, false, "Mac OS X 10"},
    {"negative_and_extreme", INT32_MIN, -1, INT32_MAX, INT32_MIN, -1, INT32_MAX, false, false, false, false,
     "Mac OS X -2147483648.-1.2147483647"},
};

class VersionFacts : public kvxtest::QueryTest, public ::testing::WithParamInterface<VersionCase> {
 protected:
  // 'sys1', 'sys2' and 'sys3' each ask the machine's one release, in that order. A part that is
  // to fail does so through a fault on its ask (the first such part) or reads 0, what a failed
  // read leaves; the faulted part holds a figure that must not show.
  void answer(const VersionCase& c) {
    const std::optional<int32_t> parts[] = {c.major, c.minor, c.bugFix};
    if (!c.major && !c.minor && !c.bugFix) return;  // the machine has no release
    SystemVersion v;
    int32_t* fields[] = {&v.major, &v.minor, &v.bugFix};
    long faulted = 0;
    // For major 10, no minor and bug fix 3, the loop sets faulted to 2 and the minor to 7, so the
    // second ask fails and the expected 0 proves that the 7 was not read. With the bug fix missing
    // too, only the minor is faulted and the bug fix keeps its 0.
    for (long i = 0; i < 3; ++i) {
      if (parts[i]) {
        *fields[i] = *parts[i];
      } else if (!faulted) {
        // Asks are counted from 1, which leaves 0 to mean that no part is faulted yet.
        faulted = i + 1;
        *fields[i] = 7;
      }
    }
    fake->version = v;
    if (faulted) kvx::faults::arm(faulted);
  }
};

TEST_P(VersionFacts, NumbersPredicatesAndText) {
  const VersionCase& c = GetParam();
  answer(c);
  // This first query makes all three reads, so it must run while the fault is armed. The queries
  // after the disarm are answered from the cache, as the count of three asks at the end confirms.
  EXPECT_EQ(GetMacMajorVersion(), c.expectMajor);
  kvx::faults::disarm();
  EXPECT_EQ(GetMacMinorVersion(), c.expectMinor);
  EXPECT_EQ(GetMacBugFixVersion(), c.expectBugFix);
  EXPECT_EQ(isLeopard(), c.leopard);
  EXPECT_EQ(isSnowLeopard(), c.snowLeopard);
  EXPECT_EQ(isLion(), c.lion);
  EXPECT_EQ(isMountainLion(), c.mountainLion);
  auto text = take(GetOSVersionStr());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->bytes, c.text);
  EXPECT_EQ(text->encoding, kTagASCII);
  // Whatever the reads gave, they were made once each.
  EXPECT_EQ(fake->asked, std::vector<Fact>(3, Fact::SystemVersion));
}

INSTANTIATE_TEST_SUITE_P(Releases, VersionFacts, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using VersionCache = kvxtest::QueryTest;

TEST_F(VersionCache, ThreeReadsPerProcessWhateverTheOrder) {
  fake->version = SystemVersion{10, 7, 5};
  EXPECT_EQ(take(GetOSVersionStr())->bytes, "Mac OS X 10.7.5");
  EXPECT_TRUE(isLion());
  EXPECT_EQ(GetMacMinorVersion(), 7);
  EXPECT_EQ(take(GetOSVersionStr())->bytes, "Mac OS X 10.7.5");
  EXPECT_EQ(fake->asked.size(), 3u);
}

// Whichever query comes first must read all three parts, not just the one it returns.
TEST_F(VersionCache, EachQueryFillsTheCacheForAll) {
  using Query = void (*)();
  // Lambdas without captures convert to plain function pointers. The text query goes through take,
  // since a string dropped here would be reported as left alive.
  const Query firsts[] = {
      [] { isLeopard(); },           [] { isSnowLeopard(); },         [] { isLion(); },
      [] { isMountainLion(); },      [] { GetMacMajorVersion(); },    [] { GetMacMinorVersion(); },
      [] { GetMacBugFixVersion(); }, [] { take(GetOSVersionStr()); },
  };
  for (Query first : firsts) {
    // The cache outlives a loop pass, so each query needs an emptied process. The reset also
    // unbinds the hosts, hence the resolver is set again before the text query needs it.
    kvxtest::resetProcessState();
    gResolver = &hostemu::Host::resolve;
    fake->asked.clear();
    fake->version = SystemVersion{10, 6, 8};
    first();
    EXPECT_EQ(fake->asked.size(), 3u);
    fake->version.reset();  // later reads would fail: the cache must answer
    EXPECT_EQ(GetMacBugFixVersion(), 8);
    EXPECT_TRUE(isSnowLeopard());
    EXPECT_EQ(fake->asked.size(), 3u);
  }
}

// The machine starts without a release, so the first query caches zeros. The release set
// afterwards must stay unseen, with the count of asks still at three.
TEST_F(VersionCache, AFailedFillIsNotRetried) {
  EXPECT_EQ(take(GetOSVersionStr())->bytes, "Mac OS X 0");
  fake->version = SystemVersion{10, 8, 2};
  EXPECT_EQ(GetMacMajorVersion(), 0);
  EXPECT_FALSE(isLeopard());
  EXPECT_EQ(take(GetOSVersionStr())->bytes, "Mac OS X 0");
  EXPECT_EQ(fake->asked.size(), 3u);
}

// The name and isMacOSX do not depend on the release, so the flag stays 0 and the machine is not
// asked.
TEST_F(VersionCache, NameAndMacOSXNeverFillIt) {
  fake->version = SystemVersion{10, 8, 2};
  auto name = take(GetOSName());
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, (Text{"Mac OS X", kTagASCII, true}));
  EXPECT_TRUE(isMacOSX());
  EXPECT_EQ(VersionInited, 0);
  EXPECT_TRUE(fake->asked.empty());
}

TEST_F(VersionCache, NoStringWithoutTheHostBuilder) {
  // With this entry gone the resolver cannot supply the builder, and both queries must return nil.
  // The next SetUp puts the entry back.
  host.known.erase("REALBuildString");
  fake->version = SystemVersion{10, 0, 0};
  EXPECT_EQ(GetOSVersionStr(), nullptr);
  EXPECT_EQ(GetOSName(), nullptr);
}

// 'sysv' gives the release in binary-coded decimal, one digit for each part after the major
// number's two, each part held to what its digits can say.
TEST(GestaltRelease, SysvInDecimalDigits) {
  kvx::platform::ScopedFakeMachine fake;
  // Parts too large are capped rather than carried over: 10.4.11 gives 0x1049, as 11 becomes 9,
  // and 100.12.3 gives 0x9993, with the major held to 99 and the minor to 9. Negative parts read
  // as 0.
  const std::pair<SystemVersion, SInt32> cases[] = {
      {{10, 6, 8}, 0x1068}, {{10, 4, 11}, 0x1049},  {{10, 0, 0}, 0x1000},
      {{9, 2, 2}, 0x0922},  {{100, 12, 3}, 0x9993}, {{-1, -2, -3}, 0x0000},
  };
  for (const auto& [release, expect] : cases) {
    fake->version = release;
    SInt32 response = 0;
    EXPECT_EQ(Gestalt(FourCC("sysv"), &response), noErr);
    EXPECT_EQ(response, expect) << release.major << "." << release.minor << "." << release.bugFix;
  }
  fake->version.reset();
  // A recognisable figure, so that a write on any of the failing calls would show.
  SInt32 response = 12345;
  EXPECT_EQ(Gestalt(FourCC("sysv"), &response), gestaltUndefSelectorErr);
  EXPECT_EQ(Gestalt(FourCC("zzzz"), &response), gestaltUndefSelectorErr) << "a selector no query asks";
  EXPECT_EQ(response, 12345) << "not written";
  EXPECT_EQ(Gestalt(FourCC("sys1"), nullptr), gestaltUndefSelectorErr);
  // The six cases and the one failed 'sysv' make seven asks; the unknown selector and the 'sys1'
  // call with a null response add none.
  EXPECT_EQ(fake->asked, std::vector<Fact>(7, Fact::SystemVersion)) << "only the selectors that report it ask";
}

using WindowsOnly = kvxtest::QueryTest;

TEST_F(WindowsOnly, FixedNeutralAnswersWithoutPlatformCalls) {
  using Flag = bool (*)();
  for (Flag f : {WindowsAero, IsWow64, isWindows2000, isWindowsXP, isWindowsVista, isWindows7, isWindows8})
    EXPECT_FALSE(f());
  using Number = int32_t (*)();
  for (Number f : {GetWinMajorVersion, GetWinMinorVersion, GetWinBuildNumber, GetWinPlatformId, GetWinServicePackMajor,
                   GetWinServicePackMinor, GetWinSuiteMask, GetWinProductType})
    EXPECT_EQ(f(), 0);
  EXPECT_EQ(GetWinCSDVersion(), nullptr);
  EXPECT_EQ(GetWindowsProductKey1(), nullptr);
  EXPECT_EQ(GetWindowsProductKey2(nullptr, nullptr, 52), nullptr);
  // Real strings as arguments show that the answer stays nil when a path and name are supplied,
  // not just for nulls.
  REALstring path = host.makeString("SOFTWARE\\Microsoft", kTagUTF8);
  REALstring name = host.makeString("DigitalProductId", kTagUTF8);
  EXPECT_EQ(GetWindowsProductKey2(path, name, 0), nullptr);
  // The arguments stay the caller's: no reference taken or given back.
  EXPECT_EQ(hostemu::Host::references(path), 1);
  EXPECT_EQ(hostemu::Host::references(name), 1);
  // The test made both strings and must give them back, or TearDown would count them as alive.
  host.unlock(path);
  host.unlock(name);
  EXPECT_TRUE(fake->asked.empty());
  // An index of -1 means no such event: the builder was never looked up, so the nil results did
  // not come from a failed build.
  EXPECT_EQ(host.firstEvent(hostemu::Event::Kind::Asked, "REALBuildString"), -1);
}

}  // namespace
