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
#include "unit/support.h"

extern "C" void REALPluginMain(REALResolver resolver);

namespace {

using kvx::faults::Mode;
using kvx::platform::FakeMachine;
using kvx::platform::RegistryEntry;
using kvx::platform::SystemVersion;
using kvx::platform::Value;

// A machine with an answer for every question the module asks. `release` picks the
// computer-name route: 10.0.4 reads the 10.0 configuration file, later releases ask the machine.
void furnish(FakeMachine& m, SystemVersion release) {
  m.version = release;
  m.physicalMemory = 8192ull << 20;
  m.logicalMemory = 0x7FFFFFFF;
  m.processorType = 0x0111;
  m.processorClock = 2400000000u;
  m.busClock = 133000000;
  m.shortUserName = "kvx";
  m.fullUserName = "K. V. X\xC3\xA9";
  m.computerName = "Studio";
  m.host = "studio.example.org";
  m.files["/var/db/SystemConfiguration/preferences.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>System</key><dict>"
      "<key>System</key><dict><key>ComputerName</key><string>Old Studio</string></dict></dict></dict></plist>";
  m.freePageCount = 1000;
  m.processors = 4;
  m.currentSpeed = 2400;
  m.minimumSpeed = 800;
  m.maximumSpeed = 3200;
  m.cpuType = 7;
  m.cpuSubtype = 4;
  const char brand[49] = "Intel(R) Core(TM)2 Duo CPU     T7700  @ 2.40GHz";
  m.cpuidLeaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    uint32_t r[4];
    std::memcpy(r, brand + 16 * leaf, 16);
    m.cpuidLeaves[0x80000002u + leaf] = {r[0], r[1], r[2], r[3]};
  }

  RegistryEntry expert;
  expert.className = "IOPlatformExpertDevice";
  expert.properties = {{"model", Value::data(std::string("MacBookPro9,2\0", 14))},
                       {"IOPlatformUUID", Value::string("564D1B4B-2A8E-11E2-9E5B-0017F2C8D5A1")},
                       {"IOPlatformSerialNumber", Value::string("C02JX0ABDV33")}};
  m.registryTree.add(expert);
  RegistryEntry disk;
  disk.className = "IOBlockStorageDevice";
  disk.properties = {{"Device Characteristics", Value::dictionary({{"Serial Number", Value::string("WD-1234")}})}};
  RegistryEntry driver;
  driver.className = "IOBlockStorageDriver";
  driver.parent = m.registryTree.add(disk);
  m.registryTree.add(driver);
  RegistryEntry controller;
  controller.className = "IOEthernetController";
  controller.properties = {{"IOMACAddress", Value::data("\x00\x1b\x63\x84\x45\xe6")}};
  RegistryEntry interface;
  interface.className = "IOEthernetInterface";
  interface.parent = m.registryTree.add(controller);
  interface.properties = {{"IOPrimaryInterface", Value::boolean_(true)}};
  m.registryTree.add(interface);

  kvx::platform::Display display;
  display.id = 0x42;
  display.openGLMask = 1;
  display.framebuffer.className = "IOFramebuffer";
  display.framebuffer.properties = {{"IOFBMemorySize", Value::number(256 << 20)}};
  m.displayList = {display};
  m.acceleratedPixelFormat = true;
  m.contextCreates = true;
  m.extensions = "GL_EXT_bgra GL_ARB_fragment_program";
  m.frameworks = std::string(KVX_TEST_FRAMEWORKS) + "/full";
}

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
