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
#include <thread>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/network_links.h"
#include "unit/linux_tree.h"
#include "unit/private_network.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;

// Builds small sysfs trees of network interfaces, lets a LinuxMachine read them, and checks which
// Ethernet interfaces the registry lists, in what order, which one is marked primary and what
// address its controller carries. Most tests plant interfaces with addNic, ask for the
// IOEthernetInterface registry and flatten it through interfaces() into these plain rows, so the
// order of the rows is the registry's order. The query test goes through the installed machine
// instead. The link tests compare the netlink dump with /sys/class/net: on the running system, in
// a private network namespace, and when the dump fails.
struct Interface {
  std::string name;
  bool primary;
  // The raw address bytes, not their text. It is nullopt when the controller carries no address
  // data, which the tests keep apart from six zero bytes.
  std::optional<std::string> address;
};

// The name and the primary flag sit on the interface entry, but the address sits on its parent,
// the controller, so each row is put together from two entries. The checks are EXPECT ones because
// a gtest ASSERT cannot be used in a function that returns a value.
std::vector<Interface> interfaces(const Registry& r) {
  std::vector<Interface> out;
  for (const RegistryEntry* e : ofClass(r, "IOEthernetInterface")) {
    const RegistryEntry& controller = parentOf(r, *e);
    EXPECT_EQ(controller.className, "IOEthernetController");
    const Value* primary = property(*e, "IOPrimaryInterface");
    // The flag has to be there, as a Boolean, on interfaces that are not primary too. A missing
    // flag would otherwise pass for false in the row built below.
    EXPECT_TRUE(primary && primary->kind == Value::Kind::Boolean);
    out.push_back({bytesOf(*e, "BSD Name", Value::Kind::String).value_or(""), primary && primary->boolean,
                   bytesOf(controller, "IOMACAddress", Value::Kind::Data)});
  }
  return out;
}

// Seven interfaces go in and three come out. An interface needs both type 1 and a device: br0 has
// the type but no device, ib0 and can0 have a device but types 32 and 280, and lo has neither.
// They are planted out of index order (4, 2, 7 for the ones kept) to show that the result is
// sorted by index and not by name or by order of creation.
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
  // Fatal, because the lines below index the vector up to 2.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "eno1");
  EXPECT_EQ(found[1].name, "enp3s0");
  EXPECT_EQ(found[2].name, "wlp2s0");
  EXPECT_TRUE(found[0].primary);
  EXPECT_FALSE(found[1].primary);
  EXPECT_FALSE(found[2].primary);
  // The length is given because the first byte is zero: without it the string would end there and
  // be empty. eno1 was planted without an address, so these are the bytes of the one a Nic has by
  // default.
  EXPECT_EQ(found[0].address, std::string("\x00\x1b\x63\x84\x45\xe6", 6));
}

// The rows pin down a ranking: built-in wired, built-in wireless, USB wired, USB wireless, with
// the lowest index deciding inside a rank. A USB interface on a port reported as fixed counts as
// built-in; removable, unknown or unstated ports do not. So usb0 with index 2 on a removable port
// loses to wlan0 with index 4 on a fixed one, although it is wired and comes first.
TEST(LinuxEthernet, PrimaryInterface) {
  struct Case {
    const char* what;
    std::vector<Nic> nics;
    const char* primary;
  };
  const Case cases[] = {
      {"the lowest index among wired ones, not the first name", {{"eth0", 9}, {"eth1", 3}, {"eth2", 5}}, "eth1"},
      {"built-in wired before built-in wireless of lower index",
       {{"wlan0", 2, Bus::Pci, Radio::WirelessFolder}, {"eth0", 8}},
       "eth0"},
      {"a phy80211 link marks wireless too", {{"wlan0", 2, Bus::Pci, Radio::Phy80211Link}, {"eth0", 8}}, "eth0"},
      {"built-in wireless before USB wired of lower index",
       {{"usb0", 2, Bus::Usb}, {"wlan0", 6, Bus::Pci, Radio::WirelessFolder}},
       "wlan0"},
      {"the lowest index among wireless ones",
       {{"wlan1", 7, Bus::Pci, Radio::WirelessFolder}, {"wlan0", 4, Bus::Pci, Radio::WirelessFolder}},
       "wlan0"},
      {"USB only: the lowest index", {{"usb1", 11, Bus::Usb}, {"usb0", 10, Bus::Usb}}, "usb0"},
      {"USB wired before USB wireless", {{"wlx0", 3, Bus::Usb, Radio::WirelessFolder}, {"usb0", 12, Bus::Usb}}, "usb0"},
      {"one interface", {{"eth0", 2}}, "eth0"},
      // A board's own Ethernet behind its on-board USB hub sits on a port the hub reports as fixed.
      {"USB wired on a fixed port before built-in wireless of lower index",
       {{"wlan0", 2, Bus::Pci, Radio::WirelessFolder},
        {"eth0", 5, Bus::Usb, Radio::None, "b8:27:eb:01:02:03", "1", true, "fixed"}},
       "eth0"},
      {"USB wired on a fixed port ranks with built-in wired, by index",
       {{"eth1", 7}, {"eth0", 3, Bus::Usb, Radio::None, "b8:27:eb:01:02:03", "1", true, "fixed"}},
       "eth0"},
      {"USB wired on a removable port stays after built-in wireless",
       {{"wlan0", 6, Bus::Pci, Radio::WirelessFolder},
        {"eth0", 2, Bus::Usb, Radio::None, "00:e0:4c:68:00:01", "1", true, "removable"}},
       "wlan0"},
      {"USB wired on a port of unknown kind stays after built-in wireless",
       {{"wlan0", 6, Bus::Pci, Radio::WirelessFolder},
        {"eth0", 2, Bus::Usb, Radio::None, "00:e0:4c:68:00:01", "1", true, "unknown"}},
       "wlan0"},
      {"USB wireless on a fixed port ranks as built-in wireless, after built-in wired",
       {{"wlan0", 2, Bus::Usb, Radio::WirelessFolder, "b8:27:eb:01:02:04", "1", true, "fixed"}, {"eth0", 8}},
       "eth0"},
      {"USB wireless on a fixed port before USB wired on a removable port",
       {{"usb0", 2, Bus::Usb, Radio::None, "00:e0:4c:68:00:01", "1", true, "removable"},
        {"wlan0", 4, Bus::Usb, Radio::WirelessFolder, "b8:27:eb:01:02:04", "1", true, "fixed"}},
       "wlan0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    for (const Nic& n : c.nics) addNic(tree, n);
    // The machine is a temporary that ends with this statement. The rows own their strings, so
    // they can be used after it is gone.
    std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
    ASSERT_EQ(found.size(), c.nics.size());
    int primaries = 0;
    for (const Interface& i : found) {
      primaries += i.primary;
      EXPECT_EQ(i.primary, i.name == c.primary) << i.name;
    }
    // Checks the table as well: if an expected name matched no planted interface, rows that are
    // all false would pass the loop above.
    EXPECT_EQ(primaries, 1);
  }
}

// The root's own path contains usb here. If that part counted, both interfaces would rank as USB
// and usb0 would win with index 2. Since it must not count, eth0 is built-in and wins with index
// 5.
TEST(LinuxEthernet, AUsbNamedRootDoesNotMakeEveryInterfaceUsb) {
  // Only the device's path below the machine's root tells the bus.
  Tree tree("/usb");
  addNic(tree, {"eth0", 5});
  addNic(tree, {"usb0", 2, Bus::Usb});
  std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
  ASSERT_EQ(found.size(), 2u);
  // Rows come by index, so usb0 is first in the list without being primary.
  EXPECT_EQ(found[0].name, "usb0");
  EXPECT_FALSE(found[0].primary);
  EXPECT_TRUE(found[1].primary);
}

// eth1's device link leads to a folder outside the root whose path contains usb1. The link still
// makes eth1 an interface with a device, so it is listed, but the outside path must not rank it as
// USB. It therefore stays built-in wired and beats eth0 by index, 2 against 5.
TEST(LinuxEthernet, ALinkOutOfTheRootTellsNoBus) {
  // The subfolder puts the root one level down, so that /../usb1 below names a folder beside the
  // root.
  Tree tree("/machine");
  addNic(tree, {"eth0", 5});
  // The last argument leaves out the device link, which keeps that path free for the symlink made
  // by hand below.
  addNic(tree, {"eth1", 2, Bus::Pci, Radio::None, "02:00:00:00:00:01", "1", false});
  fs::create_directories(tree.at("/../usb1/1-1"));
  // fs::canonical fails on a path that does not exist, so the folder has to be created first. It
  // also gives the link an absolute target without the dot-dot step.
  fs::create_directory_symlink(fs::canonical(tree.at("/../usb1/1-1")), tree.at("/sys/class/net/eth1/device"));
  std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "eth1");
  EXPECT_TRUE(found[0].primary);
}

// Each text becomes the address file of a single interface. Only six groups of exactly two
// hexadecimal digits, in either case, joined by colons and with nothing after them, count as an
// address. A sign is refused too, although common number parsers such as strtol would take "+2".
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
    // A bad or missing address does not remove the interface from the registry.
    ASSERT_EQ(found.size(), 1u);
    // Only an interface with a six-byte address can be the primary one.
    EXPECT_EQ(found[0].primary, c.bytes.has_value());
    // Compares optionals, so a rejected text must give no address at all, rather than zeros or the
    // groups that could be read.
    EXPECT_EQ(found[0].address, c.bytes);
  }
}

// Having six address bytes comes before the ranking by bus and radio. In the USB row eth0 ("zz")
// and wlan0 (an empty file) both drop out, so usb0 wins from a lower rank and with the highest
// index. The value of the bytes does not matter: all zeros still qualify.
TEST(LinuxEthernet, OnlyAnInterfaceWithASixByteAddressCanBePrimary) {
  struct Case {
    const char* what;
    std::vector<Nic> nics;
    std::vector<std::string> folders;  // folders planted in place of files
    const char* primary;               // nullptr: none
  };
  const Case cases[] = {
      {"no address file: the next wired one",
       {{"eth0", 2, Bus::Pci, Radio::None, std::nullopt}, {"eth1", 3}},
       {},
       "eth1"},
      {"an address that cannot be read (a folder)",
       {{"eth0", 2, Bus::Pci, Radio::None, std::nullopt}, {"eth1", 3}},
       {"/sys/class/net/eth0/address"},
       "eth1"},
      {"a five-byte address", {{"eth0", 2, Bus::Pci, Radio::None, "02:4a:0b:c3:d5"}, {"eth1", 3}}, {}, "eth1"},
      {"a seven-byte address", {{"eth0", 2, Bus::Pci, Radio::None, "02:4a:0b:c3:d5:e6:f7"}, {"eth1", 3}}, {}, "eth1"},
      {"the only one with a real address wins, though wireless",
       {{"eth0", 2, Bus::Pci, Radio::None, std::nullopt}, {"wlan0", 5, Bus::Pci, Radio::WirelessFolder}},
       {},
       "wlan0"},
      {"the only one with a real address wins, though on USB",
       {{"eth0", 2, Bus::Pci, Radio::None, "zz"},
        {"wlan0", 3, Bus::Pci, Radio::WirelessFolder, ""},
        {"usb0", 9, Bus::Usb}},
       {},
       "usb0"},
      {"an all-zero address is six bytes all the same",
       {{"eth0", 2, Bus::Pci, Radio::None, "00:00:00:00:00:00"}, {"eth1", 3}},
       {},
       "eth0"},
      {"no interface with six bytes: none is primary",
       {{"eth0", 2, Bus::Pci, Radio::None, std::nullopt}, {"eth1", 3, Bus::Pci, Radio::None, "02:4a"}},
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    for (const Nic& n : c.nics) addNic(tree, n);
    // The folders go in after the interfaces. The row that uses one plants eth0 without an address
    // file, so the path is free.
    for (const std::string& f : c.folders) tree.folder(f);
    std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
    ASSERT_EQ(found.size(), c.nics.size());
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    // With a null expectation, each interface has to be non-primary.
    for (const Interface& i : found) EXPECT_EQ(i.primary, c.primary && i.name == c.primary) << i.name;
  }
}

using LinuxEthernetQueries = TreeQueryTest;

// Checks the same rule through the public calls. eth0 would rank first but has no address, so
// wlan0's is given, in upper case although the file has lower case.
TEST_F(LinuxEthernetQueries, AnUnreadableAddressNoLongerGivesZeros) {
  using kvxtest::take;
  using kvxtest::Text;
  Tree tree;
  addNic(tree, {"eth0", 2, Bus::Pci, Radio::None, std::nullopt});
  addNic(tree, {"wlan0", 3, Bus::Pci, Radio::WirelessFolder, "02:4a:0b:c3:d5:e6"});
  LinuxMachine m(tree.root());
  kvx::platform::setMachine(&m);
  EXPECT_EQ(take(GetMACAddressStringKVX()), (Text{"02:4A:0B:C3:D5:E6", kTagASCII, true}));

  Tree none;
  addNic(none, {"eth0", 2, Bus::Pci, Radio::None, std::nullopt});
  LinuxMachine bare(none.root());
  kvx::platform::setMachine(&bare);
  // With no usable address the call has to report nothing, rather than six zero bytes.
  EXPECT_EQ(take(GetMACAddressKVX()), std::nullopt);
}

// On this machine the netlink dump and /sys/class/net tell the same interfaces.
TEST(LinuxEthernetLinks, NetlinkAndSysfsAgreeOnThisMachine) {
  // Without a root argument the machine reads the running system.
  LinuxMachine m;
  std::optional<kvx::platform::LinkList> fromNetlink = kvx::platform::netlinkLinks(m);
  if (!fromNetlink) GTEST_SKIP() << "no netlink socket here";
  // An empty list that was read and a list that could not be read are different answers, so this
  // is checked before the links are compared.
  ASSERT_TRUE(fromNetlink->readable);
  kvx::platform::LinkList fromSysfs = kvx::platform::sysfsLinks(m);
  ASSERT_TRUE(fromSysfs.readable);
  // Takes its list by value because it sorts it: the two sources may list the links in different
  // orders. Address bytes are printed as numbers so that a mismatch can be read in the failure
  // message.
  auto described = [](std::vector<kvx::platform::NetLink> links) {
    std::sort(links.begin(), links.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<std::string> out;
    for (const auto& l : links) {
      std::string address = l.address ? *l.address : "(none)";
      out.push_back(l.name + " #" + std::to_string(l.index) + (l.usb ? " usb " : " ") +
                    testing::PrintToString(std::vector<unsigned char>(address.begin(), address.end())));
    }
    return out;
  };
  EXPECT_EQ(described(fromNetlink->links), described(fromSysfs.links));

  // And the registry built from each is the same.
  Tree tree;  // a tree whose /sys/class/net is this machine's
  tree.link("/sys/class/net", "/sys/class/net");
  tree.link("/sys/devices", "/sys/devices");
  std::vector<Interface> real = interfaces(m.registry("IOEthernetInterface"));
  std::vector<Interface> viaSysfs = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
  ASSERT_EQ(real.size(), viaSysfs.size());
  // No sorting here, so the order of the two registries has to agree too.
  for (size_t i = 0; i < real.size(); ++i) {
    EXPECT_EQ(real[i].name, viaSysfs[i].name);
    EXPECT_EQ(real[i].primary, viaSysfs[i].primary);
    EXPECT_EQ(real[i].address, viaSysfs[i].address);
  }
}

// A router's thousands of interfaces: the dump, far longer than any buffer, is read as it streams
// past, and none of its virtual interfaces is kept, not even one whose name the tree's sysfs
// shows on a device (as a container's /sys, the host's, may): netlink gives each its link kind.
// Run on a thread of its own in a private network namespace of ifb interfaces.
TEST(LinuxEthernetLinks, ARoutersDumpIsReadInFullLeavingOutEveryVirtualLinkWhateverSysfsSays) {
  constexpr int kInterfaces = 10500;
  constexpr int kOnADeviceInSysfs = 7777;  // far into the dump
  Tree tree;
  const std::string name = "kvx" + std::to_string(kOnADeviceInSysfs);
  tree.folder("/sys/devices/pci0000:00/0000:00:1c.0");
  // The target is relative to the interface's own folder: three steps up from
  // /sys/class/net/kvx7777 is the tree's /sys, so the link stays inside the tree.
  tree.link("/sys/class/net/" + name + "/device", "../../../devices/pci0000:00/0000:00:1c.0");
  tree.file("/sys/class/net/" + name + "/type", "1\n");
  // GTEST_SKIP inside the thread would only leave the lambda, so the reason is carried out and the
  // test is skipped after the join.
  std::string skipped;
  // On Linux a thread can have a network namespace of its own. The dump has to be asked for on the
  // thread that entered it, and the rest of the process keeps its network.
  std::thread inside([&] {
    if (!privatenet::enter() || !privatenet::addInterfaces("kvx", 0, kInterfaces)) {
      skipped = "no private network namespace of ifb interfaces here";
      return;
    }
    // 8388608 bytes over 10500 interfaces is about 800 bytes for each.
    EXPECT_GT(privatenet::dumpBytes(), size_t{8} << 20) << "past 8 MiB: a router's dump";
    std::optional<kvx::platform::LinkList> links = kvx::platform::netlinkLinks(LinuxMachine(tree.root()));
    ASSERT_TRUE(links) << "the dump was read";
    EXPECT_TRUE(links->readable);
    EXPECT_TRUE(links->links.empty());
    // The tree's sysfs alone would take it.
    EXPECT_EQ(kvx::platform::sysfsLinks(LinuxMachine(tree.root())).links.size(), 1u);
  });
  // Must come before skipped is read, since the thread writes it; destroying a thread that was not
  // joined would also end the process.
  inside.join();
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// A dump that cannot be kept (here: more physical links than it may keep) is no answer: the
// interfaces are read from /sys/class/net instead.
TEST(LinuxEthernetLinks, ADumpThatCannotBeReadFallsBackToSysfs) {
  LinuxMachine m;
  kvx::platform::LinkList fromSysfs = kvx::platform::sysfsLinks(m);
  if (fromSysfs.links.empty()) GTEST_SKIP() << "no physical Ethernet interface here";
  // Without this, the nullopt expected below could come from a missing socket instead of from the
  // limit.
  if (!kvx::platform::netlinkLinks(m)) GTEST_SKIP() << "no netlink socket here";
  // The second argument is how many physical links may be kept. With 0, the one or more links
  // known to be there are already too many.
  EXPECT_EQ(kvx::platform::netlinkLinks(m, 0), std::nullopt) << "a dump past what it may keep fails";
  // The same limit of 0 makes the dump fail inside this call, so the result has to match the sysfs
  // list, order included.
  kvx::platform::LinkList links = kvx::platform::physicalEthernetLinks(m, 0);
  EXPECT_TRUE(links.readable);
  ASSERT_EQ(links.links.size(), fromSysfs.links.size());
  for (size_t i = 0; i < links.links.size(); ++i) {
    EXPECT_EQ(links.links[i].name, fromSysfs.links[i].name);
    EXPECT_EQ(links.links[i].address, fromSysfs.links[i].address);
  }
}

}  // namespace
