/*
 * Puts the process back to a just-loaded state before each test and, after it, holds the counts of
 * live and wrongly released objects to what they were at the start. SetUp empties the plug-in's
 * globals, restores the emulator's entry points and takes the baselines; TearDown compares against
 * them. In between, take turns a host string into a plain value and gives the string back, so that
 * a test can compare results without leaving one alive.
 */
#include "unit/support.h"

#include <cstdio>

#include "IOKit/counts.h"

namespace kvxtest {

void resetProcessState() {
  for (kvx::hoststrings::Host& h : kvx::hoststrings::hosts) kvx::hoststrings::bindTo(h, nullptr);
  VersionInited = 0;
  VersionMajor = VersionMinor = VersionBugFix = 0;
  gMoreCSSystemVersion = 0;
  // CFRelease must not be given a null reference. The pointer is cleared next, so a second reset
  // does not release the framework twice.
  if (CarbonFramework) CFRelease(CarbonFramework);
  CarbonFramework = nullptr;
  _GetSysFont = _GetFontName = nullptr;
}

std::optional<Text> take(REALstring s) {
  if (!s) return std::nullopt;
  // The bytes and tag are read out before the unlock, after which the string may be gone.
  Text t{hostemu::Host::bytes(s), hostemu::Host::encoding(s), hostemu::Host::tagged(s)};
  hostemu::host().unlock(s);
  return t;
}

std::string describe(const std::optional<Text>& t) {
  if (!t) return "nil";
  char tag[16];
  std::snprintf(tag, sizeof tag, "0x%X", t->encoding);
  return "\"" + t->bytes + "\" tag " + (t->tagged ? tag : "none");
}

void QueryTest::SetUp() {
  resetProcessState();
  // Brings back entries an earlier test erased, such as REALBuildString.
  host.known = hostemu::Host().known;
  host.clearRecord();
  gResolver = &hostemu::Host::resolve;
  for (int k = 0; k < static_cast<int>(kvx::cf::Kind::KindCount); ++k)
    kvx::cf::failCreation(static_cast<kvx::cf::Kind>(k), 0);
  // The baselines come after the reset, whose release of the framework would otherwise count
  // against the test.
  cfBefore_ = kvx::cf::liveTotal();
  badReleasesBefore_ = kvx::iokit::badReleases();
  cfBadBefore_ = kvx::cf::badReleaseCount();
  badUnlocksBefore_ = host.badUnlocks();
  stringsBefore_ = host.liveStrings();
}

void QueryTest::expectNothingLeftAlive() {
  for (int k = 0; k < static_cast<int>(kvx::cf::Kind::KindCount); ++k) {
    auto kind = static_cast<kvx::cf::Kind>(k);
    if (kvx::cf::liveCount(kind) != 0)
      ADD_FAILURE() << kvx::cf::liveCount(kind) << " CF " << kvx::cf::kindName(kind) << " object(s) alive";
  }
  EXPECT_EQ(kvx::cf::liveTotal(), cfBefore_) << "CF objects left alive";
  EXPECT_EQ(host.liveStrings(), stringsBefore_) << "host strings left alive";
  for (int k = 0; k < static_cast<int>(kvx::iokit::Kind::KindCount); ++k) {
    auto kind = static_cast<kvx::iokit::Kind>(k);
    if (kvx::iokit::liveCount(kind) != 0)
      ADD_FAILURE() << kvx::iokit::liveCount(kind) << " registry " << kvx::iokit::kindName(kind) << "(s) alive";
  }
  EXPECT_EQ(kvx::iokit::badReleases(), badReleasesBefore_) << "registry objects released that were not held";
  EXPECT_EQ(kvx::cf::badReleaseCount(), cfBadBefore_) << "CF retains or releases of no object";
  EXPECT_EQ(host.badUnlocks(), badUnlocksBefore_) << "host strings given back that were nil or gone";
}

void QueryTest::TearDown() { expectNothingLeftAlive(); }

}  // namespace kvxtest
