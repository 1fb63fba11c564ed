// Every method through its row, on a fake machine that answers everything, with each crossing of
// the stand-in's boundaries in turn made to fail (a machine call, a CF object made, a registry
// call, a host string built), then all of them at once; and the same with each crossing throwing
// as when memory runs out. Whatever fails, a method answers its neutral value or a sound answer,
// and leaves nothing alive and nothing released twice. When something throws, the answer is
// exactly the neutral value.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CoreFoundation/object.h"
#include "IOKit/counts.h"
#include "OpenGL/OpenGL.h"
#include "calls/faults.h"
#include "unit/furnished.h"
#include "unit/support.h"

extern "C" void REALPluginMain(REALResolver resolver);

namespace {

using kvx::faults::Mode;
using kvx::platform::FakeMachine;
using kvx::platform::SystemVersion;

using kvxtest::furnish;

bool validUtf8(const std::string& s) {
  std::u16string units;
  return kvx::cf::utf8ToUtf16(s, units);
}

// The neutral value of each method, as a host reads it.
hostemu::Answer neutral(const hostemu::Declaration& d) {
  hostemu::Answer a;
  a.type = d.type;
  static const char* const minusOne[] = {"BusSpeed",    "CPUSpeed",     "_CPUSpeedHz", "_BusSpeed",
                                         "PhysicalRAM", "AvailableRAM", "LogicalRAM"};
  for (const char* name : minusOne)
    if (d.name == name) a.real = a.integer = -1;
  if (d.name == "ProcessorCount") a.integer = 1;
  if (d.type == "double") a.integer = 0;
  else a.real = 0;
  a.isNil = d.type == "string";
  return a;
}

bool same(const hostemu::Answer& a, const hostemu::Answer& b) {
  return a.type == b.type && a.isNil == b.isNil && a.real == b.real && a.integer == b.integer && a.bytes == b.bytes;
}

// An answer a host can use: nil, or text that is not empty and is what its tag says; a finite
// figure that is -1 or not negative.
std::string unsound(const hostemu::Answer& a) {
  if (a.type == "double" && (!std::isfinite(a.real) || (a.real < 0 && a.real != -1))) return "figure";
  if (a.type != "string" || a.isNil) return {};
  if (a.bytes.empty()) return "empty text";
  if (!a.tagged) return "untagged text";
  if (a.encoding == kTagUTF8 && !validUtf8(a.bytes)) return "text that is not UTF-8";
  if (a.encoding == kTagASCII)
    for (unsigned char c : a.bytes)
      if (c > 0x7F) return "text that is not ASCII";
  return {};
}

struct Route {
  const char* name;
  SystemVersion release;
};

class FaultSweep : public kvxtest::QueryTest, public ::testing::WithParamInterface<Route> {
 protected:
  void TearDown() override {
    kvx::faults::disarm();
    host.buildFails = nullptr;
    kvxtest::resetProcessState();
    QueryTest::TearDown();
  }

  // One call of a row with the `nth` crossing failing (0: all); whether a fault was injected.
  bool runOnce(const REALmethodDefinition& row, const hostemu::Declaration& d, long nth, Mode mode) {
    kvxtest::resetProcessState();
    gResolver = &hostemu::Host::resolve;
    long cf = kvx::cf::liveTotal(), registry = kvx::iokit::liveTotal(), cfBad = kvx::cf::badReleaseCount(),
         registryBad = kvx::iokit::badReleases(), unlocksBad = host.badUnlocks();
    size_t strings = host.liveStrings();

    kvx::faults::arm(nth, mode);
    hostemu::Answer a = hostemu::call(row, d);
    bool injected = nth == 0 ? kvx::faults::crossings() > 0 : kvx::faults::crossings() >= nth;
    kvx::faults::disarm();

    std::string where =
        d.name + " with crossing " + std::to_string(nth) + (mode == Mode::Throw ? " throwing" : " failing");
    EXPECT_EQ(unsound(a), "") << where;
    if (mode == Mode::Throw && injected) {
      EXPECT_TRUE(same(a, neutral(d))) << where << ": not the neutral value";
    }
    long kept = CarbonFramework.load() ? 1 : 0;
    EXPECT_EQ(kvx::cf::liveTotal(), cf + kept) << where << ": CF objects left alive";
    EXPECT_EQ(kvx::iokit::liveTotal(), registry) << where << ": registry objects left alive";
    EXPECT_EQ(host.liveStrings(), strings) << where << ": host strings left alive";
    EXPECT_EQ(kvx::cf::badReleaseCount(), cfBad) << where << ": CF object released that was not held";
    EXPECT_EQ(kvx::iokit::badReleases(), registryBad) << where << ": registry object released that was not held";
    EXPECT_EQ(host.badUnlocks(), unlocksBad) << where << ": host string given back twice";
    EXPECT_EQ(kvx::gl::liveContexts(), 0) << where;
    EXPECT_EQ(kvx::gl::livePixelFormats(), 0) << where;
    EXPECT_EQ(CGLGetCurrentContext(), nullptr) << where;
    return injected;
  }
};

TEST_P(FaultSweep, EveryCrossingOfEveryMethodFailsInTurnThenAllAtOnce) {
  furnish(*fake, GetParam().release);
  host.buildFails = &kvx::faults::crossing;
  REALPluginMain(&hostemu::Host::resolve);
  ASSERT_EQ(host.modules.size(), 1u);
  const REALmoduleDefinition* m = host.modules[0];
  host.recording = false;
  for (REALword i = 0; i < m->methodCount; ++i) {
    const REALmethodDefinition& row = m->methods[i];
    hostemu::Declaration d = hostemu::parseDeclaration(row.declaration);
    for (Mode mode : {Mode::Fail, Mode::Throw}) {
      long nth = 1;
      // Each run injects one more fault than the last, until a run ends with none left to inject.
      while (runOnce(row, d, nth, mode) && nth < 10000) ++nth;
      runOnce(row, d, 0, mode);
    }
    if (HasFailure()) break;  // one method's report at a time
  }
  host.recording = true;
}

INSTANTIATE_TEST_SUITE_P(Routes, FaultSweep,
                         ::testing::Values(Route{"machine_name", {10, 8, 2}}, Route{"configuration_file", {10, 0, 4}}),
                         [](const ::testing::TestParamInfo<Route>& i) { return std::string(i.param.name); });

}  // namespace
