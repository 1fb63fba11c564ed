// The Linux machine's Ethernet interfaces and the primary-interface rule over trees made by each
// test in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CoreServices.h"
#include "host/queries.h"
#include "linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;

struct Interface {
  std::string name;
  bool primary;
  std::optional<std::string> address;
};

std::vector<Interface> interfaces(const Registry& r) {
  std::vector<Interface> out;
  for (const RegistryEntry* e : ofClass(r, "IOEthernetInterface")) {
    const RegistryEntry& controller = parentOf(r, *e);
    EXPECT_EQ(controller.className, "IOEthernetController");
    const Value* primary = property(*e, "IOPrimaryInterface");
    EXPECT_TRUE(primary && primary->kind == Value::Kind::Boolean);
    out.push_back({bytesOf(*e, "BSD Name", Value::Kind::String).value_or(""), primary && primary->boolean,
                   bytesOf(controller, "IOMACAddress", Value::Kind::Data)});
  }
  return out;
}

TEST(LinuxEthernet, PhysicalType1InterfacesInIndexOrder) {
  Tree tree;
  addNic(tree, {"lo", 1, Bus::Pci, Radio::None, "00:00:00:00:00:00", "772", false});
  addNic(tree, {"enp3s0", 4});
  addNic(tree, {"eno1", 2});
  addNic(tree, {"br0", 3, Bus::Pci, Radio::None, "02:42:ac:11:00:02", "1", false});  // a bridge: no device
  addNic(tree, {"ib0", 5, Bus::Pci, Radio::None, std::nullopt, "32"});               // InfiniBand
  addNic(tree, {"can0", 6, Bus::Pci, Radio::None, std::nullopt, "280"});
  addNic(tree, {"wlp2s0", 7, Bus::Pci, Radio::WirelessFolder});
  LinuxMachine m(tree.root());
  std::vector<Interface> found = interfaces(m.registry("IOEthernetInterface"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "eno1");
  EXPECT_EQ(found[1].name, "enp3s0");
  EXPECT_EQ(found[2].name, "wlp2s0");
  EXPECT_TRUE(found[0].primary);
  EXPECT_FALSE(found[1].primary);
  EXPECT_FALSE(found[2].primary);
  EXPECT_EQ(found[0].address, std::string("\x00\x1b\x63\x84\x45\xe6", 6));
}

TEST(LinuxEthernet, PrimaryInterface) {
  struct Case {
    const char* what;
    std::vector<Nic> nics;
    const char* primary;
  };
  const Case cases[] = {
      {"the lowest index among wired ones, not the first name",
       {{"eth0", 9}, {"eth1", 3}, {"eth2", 5}},
       "eth1"},
      {"built-in wired before built-in wireless of lower index",
       {{"wlan0", 2, Bus::Pci, Radio::WirelessFolder}, {"eth0", 8}},
       "eth0"},
      {"a phy80211 link marks wireless too",
       {{"wlan0", 2, Bus::Pci, Radio::Phy80211Link}, {"eth0", 8}},
       "eth0"},
      {"built-in wireless before USB wired of lower index",
       {{"usb0", 2, Bus::Usb}, {"wlan0", 6, Bus::Pci, Radio::WirelessFolder}},
       "wlan0"},
      {"the lowest index among wireless ones", 
       {{"wlan1", 7, Bus::Pci, Radio::WirelessFolder}, {"wlan0", 4, Bus::Pci, Radio::WirelessFolder}},
       "wlan0"},
      {"USB only: the lowest index", {{"usb1", 11, Bus::Usb}, {"usb0", 10, Bus::Usb}}, "usb0"},
      {"USB wired before USB wireless", {{"wlx0", 3, Bus::Usb, Radio::WirelessFolder}, {"usb0", 12, Bus::Usb}}, "usb0"},
      {"one interface", {{"eth0", 2}}, "eth0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    for (const Nic& n : c.nics) addNic(tree, n);
    std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
    ASSERT_EQ(found.size(), c.nics.size());
    int primaries = 0;
    for (const Interface& i : found) {
      primaries += i.primary;
      EXPECT_EQ(i.primary, i.name == c.primary) << i.name;
    }
    EXPECT_EQ(primaries, 1);
  }
}

TEST(LinuxEthernet, AUsbNamedRootDoesNotMakeEveryInterfaceUsb) {
  // Only the device's path below the machine's root tells the bus.
  Tree tree("/usb");
  addNic(tree, {"eth0", 5});
  addNic(tree, {"usb0", 2, Bus::Usb});
  std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "usb0");
  EXPECT_FALSE(found[0].primary);
  EXPECT_TRUE(found[1].primary);
}

TEST(LinuxEthernet, ALinkOutOfTheRootTellsNoBus) {
  Tree tree("/machine");
  addNic(tree, {"eth0", 5});
  addNic(tree, {"eth1", 2, Bus::Pci, Radio::None, "02:00:00:00:00:01", "1", false});
  fs::create_directories(tree.at("/../usb1/1-1"));
  fs::create_directory_symlink(fs::canonical(tree.at("/../usb1/1-1")), tree.at("/sys/class/net/eth1/device"));
  std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "eth1");
  EXPECT_TRUE(found[0].primary);
}

TEST(LinuxEthernet, AddressParsing) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"02:4a:0b:c3:d5:e6", std::string("\x02\x4a\x0b\xc3\xd5\xe6", 6)},
      {"02:4A:0B:C3:D5:E6", std::string("\x02\x4a\x0b\xc3\xd5\xe6", 6)},
      {"00:00:00:00:00:00", std::string(6, '\0')},
      {"ff:ff:ff:ff:ff:ff", std::string(6, '\xff')},
      {"02:4a:0b:c3:d5", std::nullopt},
      {"02:4a:0b:c3:d5:e6:f7", std::nullopt},
      {"02:4a:0b:c3:d5:e", std::nullopt},
      {"2:4a:0b:c3:d5:e6", std::nullopt},
      {"02-4a-0b-c3-d5-e6", std::nullopt},
      {"024a0bc3d5e6", std::nullopt},
      {"02:4a:0b:c3:d5:zz", std::nullopt},
      {"02:4a:0b:c3:d5:e6 ", std::nullopt},
      {"+2:4a:0b:c3:d5:e6", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},  // no address file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(opt(c.text));
    Tree tree;
    addNic(tree, {"eth0", 2, Bus::Pci, Radio::None, c.text});
    std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
    ASSERT_EQ(found.size(), 1u);
    // Only an interface with a six-byte address can be the primary one.
    EXPECT_EQ(found[0].primary, c.bytes.has_value());
    EXPECT_EQ(found[0].address, c.bytes);
  }
}

}  // namespace
