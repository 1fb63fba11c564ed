/*
 * Fills a fake machine with fixed values: plain fields, a configuration file, CPUID leaves, a
 * small device registry and one display. Only the release comes from the caller, so two machines
 * furnished for different releases differ in nothing else set here. In the registry a parent is
 * added before its child, because the child's link is the value that adding the parent returns.
 */
#include "unit/furnished.h"

#include <cstring>
#include <string>

namespace kvxtest {

using kvx::platform::FakeMachine;
using kvx::platform::RegistryEntry;
using kvx::platform::SystemVersion;
using kvx::platform::Value;

void furnish(FakeMachine& m, SystemVersion release) {
  m.version = release;
  // The ull suffix makes this a 64-bit shift: the result, 8589934592, would overflow a 32-bit int.
  m.physicalMemory = 8192ull << 20;
  m.logicalMemory = 0x7FFFFFFF;
  m.processorType = 0x0111;
  m.processorClock = 2400000000u;
  m.busClock = 133000000;
  m.shortUserName = "kvx";
  m.fullUserName = "K. V. X\xC3\xA9";
  m.computerName = "Studio";
  m.host = "studio.example.org";
  // The name in this file differs from computerName above, so the answer shows which of the two
  // sources was read.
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
  // The text has 47 characters and the rest of the array is zero, so the 48 bytes copied below end
  // with a NUL.
  const char brand[49] = "Intel(R) Core(TM)2 Duo CPU     T7700  @ 2.40GHz";
  // Leaf 0x80000000 reports the highest extended leaf; it has to reach 0x80000004 to cover all
  // three brand string leaves.
  m.cpuidLeaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    uint32_t r[4];
    // Leaf 1, for example, takes bytes 16 to 31 of the text, from ")2 Duo" to the "T" of T7700.
    std::memcpy(r, brand + 16 * leaf, 16);
    m.cpuidLeaves[0x80000002u + leaf] = {r[0], r[1], r[2], r[3]};
  }

  RegistryEntry expert;
  expert.className = "IOPlatformExpertDevice";
  // The explicit length of 14 keeps the closing NUL as part of the property's data.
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

}  // namespace kvxtest
