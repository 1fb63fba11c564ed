// The Linux machine over trees of /sys, /proc, /etc and /run made by each test in a temporary
// folder: every answer is read through the Machine interface, as the stand-in reads it.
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
#include "unit/support.h"

namespace {

namespace fs = std::filesystem;
using kvx::platform::Display;
using kvx::platform::LinuxMachine;
using kvx::platform::ProcessorSpeedKind;
using kvx::platform::Registry;
using kvx::platform::RegistryEntry;
using kvx::platform::Value;

// A temporary folder standing for the machine's file system, removed with everything in it.
// The root may be a folder inside it, to give the root a name of the test's choosing.
class Tree {
 public:
  // The inner name is joined to the temporary folder as plain text, so it has to begin with a
  // slash: "/usb" gives <base>/usb, while "usb" would give a sibling folder that the destructor
  // does not remove.
  explicit Tree(std::string_view inner = {}) {
    std::string pattern = (fs::temp_directory_path() / "kvx-linux-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in the buffer itself, so base_ can be taken
    // from pattern after the call and not before.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ + std::string(inner);
    fs::create_directories(root_);
  }
  ~Tree() {
    std::error_code ec;
    // The overload with an error code reports a failed removal instead of throwing, since an
    // exception leaving a destructor would end the whole test program. Links are removed as links;
    // their targets are not followed.
    fs::remove_all(base_, ec);
  }
  // A copy would hold the same base_, and whichever object died first would delete the folder
  // under the other.
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  // Joined as text and not with the path operator /, which drops its left side when the right side
  // is absolute and would lead to the real /sys or /etc.
  fs::path at(std::string_view absolute) const { return root_ + std::string(absolute); }

  // Missing parent folders are made first. A path may pass through a link made earlier, so
  // "/sys/block/sda/device/serial" lands in the device's own folder; disk() must therefore run
  // before such a call, or `device` would become a real folder and the link could not be made.
  void file(std::string_view absolute, std::string_view content) const {
    fs::create_directories(at(absolute).parent_path());
    std::ofstream out(at(absolute), std::ios::binary);
    // Written by size and in binary, so NUL bytes inside the content reach the file; device-tree
    // strings and serial number pages depend on that.
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void folder(std::string_view absolute) const { fs::create_directories(at(absolute)); }
  // A symbolic link at `absolute` whose target is taken as written (relative, as sysfs makes them).
  void link(std::string_view absolute, std::string_view target) const {
    fs::create_directories(at(absolute).parent_path());
    // The target need not exist, which lets a test make a dangling link. An existing entry at the
    // link's own path makes this call throw.
    fs::create_directory_symlink(std::string(target), at(absolute));
  }

 private:
  // base_ is what gets deleted and root_ is what the machine is given; they are equal when no
  // inner name was passed.
  std::string base_, root_;
};

// Gives a pointer into the entry, valid as long as the entry is, or null when the key is absent.
// Callers use the null to tell a missing property from an empty one.
const Value* property(const RegistryEntry& e, std::string_view key) {
  for (const auto& [name, value] : e.properties)
    if (name == key) return &value;
  return nullptr;
}

// An absent property is returned as nullopt without a failure, because many cases expect just
// that. A property of the wrong kind fails the test but still returns its bytes, so the comparison
// that follows is reported as well.
std::optional<std::string> bytesOf(const RegistryEntry& e, std::string_view key, Value::Kind kind) {
  const Value* v = property(e, key);
  if (!v) return std::nullopt;
  EXPECT_EQ(v->kind, kind) << key;
  return v->bytes;
}

// The pointers refer to entries of `r` and keep the snapshot's order, which the ordering tests
// rely on. The registry must outlive the returned list.
std::vector<const RegistryEntry*> ofClass(const Registry& r, std::string_view className) {
  std::vector<const RegistryEntry*> found;
  for (const RegistryEntry& e : r.entries)
    if (e.className == className) found.push_back(&e);
  return found;
}

// `parent` is an index into the same snapshot. A bad index is reported by the expectations, and
// then at() throws instead of reading outside the vector: -1 cast to size_t is far beyond any
// size.
const RegistryEntry& parentOf(const Registry& r, const RegistryEntry& e) {
  EXPECT_GE(e.parent, 0);
  EXPECT_LT(e.parent, static_cast<int>(r.entries.size()));
  return r.entries.at(static_cast<size_t>(e.parent));
}

// Text for failure traces; the quotes keep an empty string ("") apart from a missing one, (none).
std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "(none)"; }

// ---------------------------------------------------------------------------------------------
// Platform expert

struct PlatformCase {
  const char* what;
  // The contents are std::string and not const char*, so a case can hold a device-tree value with
  // its closing NUL.
  std::vector<std::pair<const char*, std::string>> files;
  // Folders made where a file is expected, so that the path exists but cannot be read as a file.
  // Removing permissions would not have this effect for a test run as root.
  std::vector<const char*> folders;
  // The expected property bytes; nullopt means that the property must be absent, not empty.
  std::optional<std::string> model, uuid, serial;
};

TEST(LinuxPlatformExpert, ModelUuidAndSerialFromDmiOrDeviceTree) {
  using namespace std::string_literals;
  const std::string dmi = "/sys/class/dmi/id/";
  // The model is expected as data closed by one NUL: "MacBookPro5,1\n" loses its line end and
  // gains a NUL, 14 bytes in all, while a device-tree model that already ends in NUL does not get
  // a second. UUID letters turn to upper case. In the case with just a product_uuid, the
  // device-tree model is ignored because DMI exists.
  const PlatformCase cases[] = {
      {"DMI with every file",
       {{"/sys/class/dmi/id/product_name", "MacBookPro5,1\n"},
        {"/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4d4d31\n"},
        {"/sys/class/dmi/id/product_serial", "C02ABC123\n"}},
       {},
       "MacBookPro5,1\0"s,
       "4C4C4544-0042-3510-8052-B4C04F4D4D31",
       "C02ABC123"},
      {"UUID and serial that only root may read are absent",
       {{"/sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n"}},
       {},
       "Standard PC (Q35 + ICH9, 2009)\0"s,
       std::nullopt,
       std::nullopt},
      {"unreadable files (folders in their place) leave their properties absent",
       {},
       {"/sys/class/dmi/id/product_name", "/sys/class/dmi/id/product_uuid", "/sys/class/dmi/id/product_serial"},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"empty files give nothing",
       {{"/sys/class/dmi/id/product_name", "\n"}, {"/sys/class/dmi/id/product_serial", ""}},
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"device tree where there is no DMI: one NUL after the model",
       {{"/proc/device-tree/model", "Raspberry Pi 4 Model B Rev 1.4\0"s},
        {"/proc/device-tree/serial-number", "10000000abcdef01\0"s}},
       {},
       "Raspberry Pi 4 Model B Rev 1.4\0"s,
       std::nullopt,
       "10000000abcdef01"},
      {"DMI, where present, is the only source",
       {{"/sys/class/dmi/id/product_uuid", "0f3e\n"}, {"/proc/device-tree/model", "Board\0"s}},
       {},
       std::nullopt,
       "0F3E",
       std::nullopt},
      {"neither DMI nor device tree", {}, {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const PlatformCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case, so that files of one case cannot answer for the next.
    Tree tree;
    for (const auto& [path, content] : c.files) tree.file(path, content);
    for (const char* path : c.folders) tree.folder(path);
    LinuxMachine m(tree.root());
    Registry r = m.registry("IOPlatformExpertDevice");
    // The expert entry is there even when nothing is known about the machine; just its properties
    // go missing. This is an ASSERT because entries[0] is read next.
    ASSERT_EQ(r.entries.size(), 1u);
    const RegistryEntry& e = r.entries[0];
    EXPECT_EQ(e.className, "IOPlatformExpertDevice");
    EXPECT_EQ(bytesOf(e, "model", Value::Kind::Data), c.model);
    EXPECT_EQ(bytesOf(e, "IOPlatformUUID", Value::Kind::String), c.uuid);
    EXPECT_EQ(bytesOf(e, "IOPlatformSerialNumber", Value::Kind::String), c.serial);
  }
}

// ---------------------------------------------------------------------------------------------
// Block storage

// A disk of /sys/block; a physical one has a `device` link to its device's folder.
void disk(const Tree& tree, const std::string& name, const std::string& dev, bool physical = true) {
  // The number pair also names the disk's udev record: a disk with "8:16" here is looked up in
  // /run/udev/data/b8:16, so tests must use the same pair in both places.
  tree.file("/sys/block/" + name + "/dev", dev + "\n");
  if (physical) {
    tree.folder("/sys/devices/pci0000:00/" + name);
    // The target is resolved from the folder holding the link: from /sys/block/sda, "../.." is
    // /sys, which leads to /sys/devices/pci0000:00/sda.
    tree.link("/sys/block/" + name + "/device", "../../devices/pci0000:00/" + name);
  }
}

// Follows the driver to its parent device and looks in that device's dictionary. A disk without a
// serial must have no dictionary at all; a dictionary that lacks the serial string counts as a
// failure and not as "no serial".
std::optional<std::string> serialOf(const Registry& r, const RegistryEntry& driver) {
  const RegistryEntry& device = parentOf(r, driver);
  EXPECT_EQ(device.className, "IOBlockStorageDevice");
  const Value* characteristics = property(device, "Device Characteristics");
  if (!characteristics) return std::nullopt;
  EXPECT_EQ(characteristics->kind, Value::Kind::Dictionary);
  EXPECT_EQ(characteristics->entries.size(), 1u);
  for (const auto& [key, value] : characteristics->entries)
    if (key == "Serial Number" && value.kind == Value::Kind::String) return value.bytes;
  // ADD_FAILURE records the failure and goes on, which a function returning a value needs: the
  // fatal macros can be used just in functions returning void.
  ADD_FAILURE() << "Device Characteristics without a Serial Number string";
  return std::nullopt;
}

TEST(LinuxBlockStorage, PhysicalDisksSortedByNameWithTheirSerials) {
  using namespace std::string_literals;
  Tree tree;
  // The disks are added out of name order, so the sorted result below cannot come from the order
  // of creation.
  disk(tree, "sdb", "8:16");
  // Of the two serial keys, the short one is expected as the answer, without the model text that
  // ID_SERIAL carries in front.
  tree.file("/run/udev/data/b8:16", "S:disk/by-id/ata-WDC_WD10-XYZ\nE:ID_SERIAL=WDC_WD10_WD-XYZ\nE:ID_SERIAL_SHORT=WD-XYZ\n");
  tree.file("/sys/block/sdb/device/serial", "NOT-THIS\n");  // udev comes first
  disk(tree, "vda", "254:0");
  tree.file("/sys/block/vda/serial", "virtio-7\n");
  tree.file("/sys/block/vda/device/serial", "NOT-THIS\n");  // the disk's own attribute comes first
  disk(tree, "nvme0n1", "259:0");
  // The 14 characters are followed by six blanks of padding, which must not be part of the answer.
  tree.file("/sys/block/nvme0n1/device/serial", "S4EWNX0N123456      \n");
  disk(tree, "sda", "8:0");
  tree.file("/run/udev/data/b8:0", "E:ID_SERIAL_SHORT=\n");  // empty in udev: the kernel's is used
  // The length byte 0x0c is 12: two blanks, the eight characters of the serial and two NULs. Both
  // kinds of padding are trimmed, leaving "ZA12BC34". The s suffix is needed because the text
  // begins with a NUL, where a plain C string would end.
  tree.file("/sys/block/sda/device/vpd_pg80", "\x00\x80\x00\x0c  ZA12BC34\0\0"s);
  disk(tree, "sdd", "8:48");  // reports no serial
  disk(tree, "loop0", "7:0", false);
  disk(tree, "dm-0", "253:0", false);
  // Even with a serial in udev, a disk without a device link stays out of the registry.
  tree.file("/run/udev/data/b7:0", "E:ID_SERIAL_SHORT=LOOP\n");
  disk(tree, "zram0", "252:0", false);
  tree.link("/sys/block/zram0/device", "../../devices/virtual/missing");  // a link to nothing

  LinuxMachine m(tree.root());
  Registry r = m.registry("IOBlockStorageDriver");
  struct Expected {
    const char* name;
    std::optional<std::string> serial;
  };
  const Expected expected[] = {{"nvme0n1", "S4EWNX0N123456"}, {"sda", "ZA12BC34"}, {"sdb", "WD-XYZ"},
                               {"sdd", std::nullopt},         {"vda", "virtio-7"}};
  std::vector<const RegistryEntry*> drivers = ofClass(r, "IOBlockStorageDriver");
  ASSERT_EQ(drivers.size(), std::size(expected));
  // Two entries for each disk, the device and its driver, so ten for the five disks. This also
  // catches a device entry left behind for a disk that was skipped.
  EXPECT_EQ(r.entries.size(), 2 * std::size(expected));
  for (size_t i = 0; i < drivers.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const RegistryEntry& device = parentOf(r, *drivers[i]);
    // The name is read from the parent device, as the serial is, and not from the driver that the
    // query asks for.
    EXPECT_EQ(bytesOf(device, "BSD Name", Value::Kind::String), expected[i].name);
    EXPECT_EQ(serialOf(r, *drivers[i]), expected[i].serial);
  }
}

TEST(LinuxBlockStorage, UnitSerialNumberPage) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string page;
    std::optional<std::string> serial;
  };
  // The page has a four-byte header whose third and fourth bytes are the length, high byte first:
  // 0x01 0x00 is 256, which a reader of the low byte alone would take for 0. A length of 255 with
  // three bytes present gives those three. Some literals are split before "ABC" because A, B and C
  // are hex digits and would be read as part of the \x escape.
  const Case cases[] = {
      {"length as given", "\x00\x80\x00\x06SER123trailing"s, "SER123"},
      {"padding trimmed", "\x00\x80\x00\x0a  K9X1    "s, "K9X1"},
      {"length beyond the page", "\x00\x80\x00\xff"s + "ABC", "ABC"},
      {"16-bit length", "\x00\x80\x01\x00"s + std::string(256, 'Q'), std::string(256, 'Q')},
      {"zero length", "\x00\x80\x00\x00"s + "ABC", std::nullopt},
      {"header alone", "\x00\x80\x00\x04"s, std::nullopt},
      {"short page", "\x00\x80"s, std::nullopt},
      {"blanks only", "\x00\x80\x00\x04    "s, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    // The disk gets no udev record and no serial attribute, so the page is the one source that can
    // answer.
    disk(tree, "sda", "8:0");
    tree.file("/sys/block/sda/device/vpd_pg80", c.page);
    LinuxMachine m(tree.root());
    Registry r = m.registry("IOBlockStorageDriver");
    std::vector<const RegistryEntry*> drivers = ofClass(r, "IOBlockStorageDriver");
    ASSERT_EQ(drivers.size(), 1u);
    // A page that gives no serial leaves the disk listed; the ASSERT above holds for those cases
    // too.
    EXPECT_EQ(serialOf(r, *drivers[0]), c.serial);
  }
}

TEST(LinuxBlockStorage, NoDisksNoServices) {
  Tree tree;
  disk(tree, "loop0", "7:0", false);
  EXPECT_TRUE(LinuxMachine(tree.root()).registry("IOBlockStorageDriver").entries.empty());
  // This tree has no /sys at all, whereas the first has a /sys/block with nothing physical in it;
  // both must give an empty registry without an error.
  Tree empty;
  EXPECT_TRUE(LinuxMachine(empty.root()).registry("IOBlockStorageDriver").entries.empty());
}

// ---------------------------------------------------------------------------------------------
// Ethernet

enum class Bus { Pci, Usb };
// The two signs by which sysfs marks a wireless interface: a `wireless` folder or a `phy80211`
// link. Either alone must be enough.
enum class Radio { None, WirelessFolder, Phy80211Link };

// The defaults describe a built-in wired card with a valid address, so a case names just what
// differs. Tests fill the fields by position; a new field belongs at the end, or the existing
// initializers change meaning.
struct Nic {
  std::string name;
  int index;
  Bus bus = Bus::Pci;
  Radio radio = Radio::None;
  // nullopt leaves the address file out; an empty string writes a file holding just a line end.
  std::optional<std::string> address = "00:1b:63:84:45:e6";
  // The text of the interface's `type` file. The value 1 is Linux's number for Ethernet, which
  // wireless interfaces report as well.
  std::string type = "1";
  // False leaves out the `device` link, as for the loopback or a bridge, which have no hardware
  // behind them.
  bool device = true;
};

void addNic(const Tree& tree, const Nic& n) {
  const std::string dir = "/sys/class/net/" + n.name;
  tree.file(dir + "/type", n.type + "\n");
  tree.file(dir + "/ifindex", std::to_string(n.index) + "\n");
  if (n.address) tree.file(dir + "/address", *n.address + "\n");
  if (n.device) {
    // The bus shows in the path alone: a USB device lies below a "usb1" folder, a built-in one
    // directly below the PCI root. The interface name is part of both paths, so a Pci card should
    // not be given a name with "usb" in it.
    std::string device = n.bus == Bus::Usb ? "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + n.name + "/1-1:1.0"
                                           : "/sys/devices/pci0000:00/0000:00:1c." + n.name;
    tree.folder(device);
    // substr(4) cuts the leading "/sys", and "../../.." leads from /sys/class/net/<name> back to
    // /sys, so the link stays inside the tree wherever its root lies.
    tree.link(dir + "/device", "../../.." + device.substr(4));
  }
  if (n.radio == Radio::WirelessFolder) tree.folder(dir + "/wireless");
  if (n.radio == Radio::Phy80211Link) {
    tree.folder("/sys/class/ieee80211/phy-" + n.name);
    tree.link(dir + "/phy80211", "../../ieee80211/phy-" + n.name);
  }
}

// One interface flattened from two registry entries: the name and the primary flag come from the
// interface, the address from its parent controller. The values are copies, so they outlive the
// registry.
struct Interface {
  std::string name;
  bool primary;
  std::optional<std::string> address;
};

// Keeps the registry's order. Callers may pass a temporary registry: the pointers from ofClass are
// used within the call and the result holds no reference to it.
std::vector<Interface> interfaces(const Registry& r) {
  std::vector<Interface> out;
  for (const RegistryEntry* e : ofClass(r, "IOEthernetInterface")) {
    const RegistryEntry& controller = parentOf(r, *e);
    EXPECT_EQ(controller.className, "IOEthernetController");
    const Value* primary = property(*e, "IOPrimaryInterface");
    EXPECT_TRUE(primary && primary->kind == Value::Kind::Boolean);
    // A missing flag counts as not primary here, after the expectation above has already failed,
    // so no null pointer is read.
    out.push_back({bytesOf(*e, "BSD Name", Value::Kind::String).value_or(""), primary && primary->boolean,
                   bytesOf(controller, "IOMACAddress", Value::Kind::Data)});
  }
  return out;
}

TEST(LinuxEthernet, PhysicalType1InterfacesInIndexOrder) {
  Tree tree;
  // The loopback is ruled out twice, by its type and by having no device. The bridge below has
  // type 1 and fails on the device alone; ib0 and can0 have a device and fail on the type alone.
  addNic(tree, {"lo", 1, Bus::Pci, Radio::None, "00:00:00:00:00:00", "772", false});
  addNic(tree, {"enp3s0", 4});
  addNic(tree, {"eno1", 2});
  addNic(tree, {"br0", 3, Bus::Pci, Radio::None, "02:42:ac:11:00:02", "1", false});  // a bridge: no device
  addNic(tree, {"ib0", 5, Bus::Pci, Radio::None, std::nullopt, "32"});               // InfiniBand
  addNic(tree, {"can0", 6, Bus::Pci, Radio::None, std::nullopt, "280"});
  addNic(tree, {"wlp2s0", 7, Bus::Pci, Radio::WirelessFolder});
  LinuxMachine m(tree.root());
  std::vector<Interface> found = interfaces(m.registry("IOEthernetInterface"));
  // The three that remain have the indexes 2, 4 and 7, and come in that order although enp3s0 was
  // added first.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "eno1");
  EXPECT_EQ(found[1].name, "enp3s0");
  EXPECT_EQ(found[2].name, "wlp2s0");
  EXPECT_TRUE(found[0].primary);
  EXPECT_FALSE(found[1].primary);
  EXPECT_FALSE(found[2].primary);
  // The length is given because the address begins with a zero byte; built from the bare literal,
  // the string would be empty.
  EXPECT_EQ(found[0].address, std::string("\x00\x1b\x63\x84\x45\xe6", 6));
}

TEST(LinuxEthernet, PrimaryInterface) {
  struct Case {
    const char* what;
    std::vector<Nic> nics;
    const char* primary;
  };
  // The cases fix a ranking: built-in before USB, then wired before wireless, then the lower
  // index. So usb0 with index 2 loses to wlan0 with index 6 because the bus counts first, and
  // among the wired eth0 (9), eth1 (3) and eth2 (5) the answer is eth1.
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
    // Losing the primary flag does not remove an interface; all of the case's interfaces must be
    // listed.
    ASSERT_EQ(found.size(), c.nics.size());
    int primaries = 0;
    for (const Interface& i : found) {
      primaries += i.primary;
      EXPECT_EQ(i.primary, i.name == c.primary) << i.name;
    }
    // Checked apart from the names, so that the flag is held by exactly one interface however many
    // there are.
    EXPECT_EQ(primaries, 1);
  }
}

TEST(LinuxEthernet, AUsbNamedRootDoesNotMakeEveryInterfaceUsb) {
  // Only the device's path below the machine's root tells the bus.
  Tree tree("/usb");
  addNic(tree, {"eth0", 5});
  // The USB card has the lower index. If the "usb" in the root's own name were counted, both cards
  // would rank as USB and usb0 would win with 2 against 5.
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
  // Made without a device link, since the link is set by hand below to a folder outside the root.
  addNic(tree, {"eth1", 2, Bus::Pci, Radio::None, "02:00:00:00:00:01", "1", false});
  // "/.." climbs from <base>/machine to <base>, so the folder is outside the machine's root yet
  // still removed with the tree. It must exist before canonical() is called, which throws on a
  // missing path.
  fs::create_directories(tree.at("/../usb1/1-1"));
  fs::create_directory_symlink(fs::canonical(tree.at("/../usb1/1-1")), tree.at("/sys/class/net/eth1/device"));
  std::vector<Interface> found = interfaces(LinuxMachine(tree.root()).registry("IOEthernetInterface"));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].name, "eth1");
  // eth1 still counts as physical, and the "usb1" in its target is not held against it: taken for
  // USB, it would lose to eth0 despite its lower index.
  EXPECT_TRUE(found[0].primary);
}

TEST(LinuxEthernet, AddressParsing) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> bytes;
  };
  // An address is taken when it is exactly six groups of two hex digits, in either case, joined by
  // colons. The sign in "+2" and the blank at the end are there because common number parsers
  // would let them pass. Six zero bytes are a valid value and differ from an absent address.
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
    // A malformed address costs the interface just its address; it stays listed and primary.
    EXPECT_TRUE(found[0].primary);
    EXPECT_EQ(found[0].address, c.bytes);
  }
}

// ---------------------------------------------------------------------------------------------
// The class hint

TEST(LinuxRegistry, AClassHintBuildsOnlyThatClass) {
  Tree tree;
  tree.file("/sys/class/dmi/id/product_name", "Model\n");
  disk(tree, "sda", "8:0");
  addNic(tree, {"eth0", 2});
  LinuxMachine m(tree.root());
  auto classes = [&](std::string_view hint) {
    std::vector<std::string> names;
    Registry r = m.registry(hint);
    for (size_t i = 0; i < r.entries.size(); ++i) {
      names.push_back(r.entries[i].className);
      // Parents precede their children and stay within the snapshot.
      EXPECT_LT(r.entries[i].parent, static_cast<int>(i)) << hint;
    }
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(classes("IOPlatformExpertDevice"), V{"IOPlatformExpertDevice"});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // the one-element list above does without them.
  EXPECT_EQ(classes("IOBlockStorageDriver"), (V{"IOBlockStorageDevice", "IOBlockStorageDriver"}));
  EXPECT_EQ(classes("IOEthernetInterface"), (V{"IOEthernetController", "IOEthernetInterface"}));
  // An empty hint builds all three groups, in this order, with each parent directly before its
  // child.
  EXPECT_EQ(classes(""), (V{"IOPlatformExpertDevice", "IOBlockStorageDevice", "IOBlockStorageDriver",
                            "IOEthernetController", "IOEthernetInterface"}));
  // Framebuffers are handed out by displays(), so the registry has none to offer under this name.
  EXPECT_TRUE(classes("IOFramebuffer").empty());
}

// ---------------------------------------------------------------------------------------------
// Displays

void output(const Tree& tree, const std::string& name, const char* status, const char* connector = nullptr) {
  // The folder name ties the output to its card: "card0-DP-1" belongs to card0, from whose device
  // the video memory is read.
  tree.file("/sys/class/drm/" + name + "/status", std::string(status) + "\n");
  // Without a connector number no file is written, and the display must fall back to its place in
  // the list.
  if (connector) tree.file("/sys/class/drm/" + name + "/connector_id", std::string(connector) + "\n");
}

void card(const Tree& tree, const std::string& name, const std::string& pci) {
  tree.folder("/sys/devices/pci0000:00/" + pci);
  // From /sys/class/drm/<card>, three steps up lead to /sys. Making the link also creates the
  // card's own folder, which has no status file and so must not be taken for an output.
  tree.link("/sys/class/drm/" + name + "/device", "../../../devices/pci0000:00/" + pci);
}

// nullopt when the property is absent. The value is 64 bits wide, as a card with 8573157376 bytes
// does not fit in 32.
std::optional<int64_t> vram(const Display& d) {
  const Value* v = property(d.framebuffer, "IOFBMemorySize");
  if (!v) return std::nullopt;
  EXPECT_EQ(v->kind, Value::Kind::Integer);
  return v->integer;
}

TEST(LinuxDisplays, ConnectedOutputsSortedByName) {
  Tree tree;
  card(tree, "card0", "0000:03:00.0");
  tree.file("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "8573157376\n");
  card(tree, "card1", "0000:00:02.0");
  tree.file("/sys/devices/pci0000:00/0000:00:02.0/mem_info_vis_vram_total", "268435456\n");  // not the total
  output(tree, "card1-VGA-1", "connected", "90");
  output(tree, "card0-eDP-1", "connected");
  output(tree, "card0-HDMI-A-1", "connected", "77");
  output(tree, "card0-DP-1", "disconnected", "70");
  output(tree, "card0-DP-2", "unknown", "71");
  // A render node and a plain file share the folder with the outputs and must be passed over.
  tree.folder("/sys/class/drm/renderD128");
  tree.file("/sys/class/drm/version", "drm 1.1.0 20060810\n");

  std::vector<Display> list = LinuxMachine(tree.root()).displays();
  ASSERT_EQ(list.size(), 3u);
  // "card0-HDMI-A-1" < "card0-eDP-1" < "card1-VGA-1" byte by byte.
  EXPECT_EQ(list[0].id, 77u);
  EXPECT_EQ(list[1].id, 2u);  // no connector number: its place in the list, counted from 1
  EXPECT_EQ(list[2].id, 90u);
  for (size_t i = 0; i < list.size(); ++i) {
    // Each display has its own bit, by its place in the list: 1, 2 and 4 for the three found here.
    // Disconnected outputs take up no bit.
    EXPECT_EQ(list[i].openGLMask, 1u << i);
    EXPECT_EQ(list[i].framebuffer.className, "IOFramebuffer");
  }
  // Both outputs of card0 report the memory of the whole card; it is not divided between them.
  EXPECT_EQ(vram(list[0]), 8573157376);
  EXPECT_EQ(vram(list[1]), 8573157376);
  EXPECT_EQ(vram(list[2]), std::nullopt);
}

TEST(LinuxDisplays, VideoMemoryOnlyFromAWholePositiveNumber) {
  struct Case {
    std::optional<std::string> text;
    std::optional<int64_t> bytes;
  };
  // The number must fill the line, so "12abc" is refused and not read as 12. Zero counts as
  // unknown and leaves the property out. 4294967296 is one more than 32 bits can hold, which shows
  // that the value is not cut on the way.
  const Case cases[] = {
      {"4294967296\n", 4294967296}, {"1", 1},          {"0\n", std::nullopt},  {"-5\n", std::nullopt},
      {"12abc\n", std::nullopt},    {"", std::nullopt}, {"abc", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(opt(c.text));
    Tree tree;
    card(tree, "card0", "0000:03:00.0");
    if (c.text) tree.file("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", *c.text);
    output(tree, "card0-DP-1", "connected", "40");
    std::vector<Display> list = LinuxMachine(tree.root()).displays();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(vram(list[0]), c.bytes);
  }
}

TEST(LinuxDisplays, HeadlessMachinesHaveNone) {
  Tree nothing;
  LinuxMachine bare(nothing.root());
  EXPECT_TRUE(bare.displays().empty());
  EXPECT_FALSE(bare.canCreateContext());
  // Asked with all bits of the display mask set, so the answer is no for any display and not just
  // for one particular bit.
  EXPECT_FALSE(bare.hasAcceleratedPixelFormat(0xFFFFFFFF));

  Tree disconnected;
  card(disconnected, "card0", "0000:00:02.0");
  output(disconnected, "card0-HDMI-A-1", "disconnected", "60");
  output(disconnected, "card0-DP-1", "unknown", "61");
  disconnected.folder("/sys/class/drm/card0-DP-2");  // no status at all
  LinuxMachine unplugged(disconnected.root());
  EXPECT_TRUE(unplugged.displays().empty());
  EXPECT_FALSE(unplugged.canCreateContext());
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(LinuxNames, ComputerNameFromMachineInfoElseHostname) {
  struct Case {
    const char* what;
    std::optional<std::string> machineInfo, hostname, expected;
  };
  // The pretty name wins when it is not empty after its quotes are removed. Inside double quotes a
  // backslash escape is resolved; inside single quotes a double quote is ordinary text. The key
  // must match in full, and blanks around the setting are ignored. Otherwise the first line of the
  // hostname file that is neither blank nor a comment is used, trimmed: "  buildbox  " gives
  // "buildbox".
  const Case cases[] = {
      {"double-quoted pretty name", "PRETTY_HOSTNAME=\"Kim's Laptop\"\n", "kim-laptop\n", "Kim's Laptop"},
      {"single-quoted pretty name", "PRETTY_HOSTNAME='Studio \"B\"'\n", "studio\n", "Studio \"B\""},
      {"unquoted pretty name", "PRETTY_HOSTNAME=Workshop\n", "ws\n", "Workshop"},
      {"escapes resolved", "PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "x\n", "Say \"hi\""},
      {"among other settings", "CHASSIS=laptop\n  PRETTY_HOSTNAME=\"Caf\xc3\xa9\"  \nDEPLOYMENT=production\n", "x\n",
       "Caf\xc3\xa9"},
      {"no line end", "PRETTY_HOSTNAME=Edge", "x\n", "Edge"},
      {"empty pretty name falls back", "PRETTY_HOSTNAME=\n", "buildbox\n", "buildbox"},
      {"empty quoted pretty name falls back", "PRETTY_HOSTNAME=\"\"\n", "buildbox\n", "buildbox"},
      {"no pretty name falls back", "ICON_NAME=computer-laptop\n", "buildbox\n", "buildbox"},
      {"a similar key is not the pretty name", "PRETTY_HOSTNAME_OLD=Old\n", "buildbox\n", "buildbox"},
      {"no machine-info", std::nullopt, "buildbox\n", "buildbox"},
      {"hostname after comments and blank lines", std::nullopt, "# written by the installer\n\n   \n  buildbox  \n",
       "buildbox"},
      {"hostname of comments only", std::nullopt, "# none\n#\n", std::nullopt},
      {"empty hostname", "PRETTY_HOSTNAME=\n", "", std::nullopt},
      {"neither file", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.machineInfo) tree.file("/etc/machine-info", *c.machineInfo);
    if (c.hostname) tree.file("/etc/hostname", *c.hostname);
    EXPECT_EQ(LinuxMachine(tree.root()).machineName(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(LinuxMemory, FreeActiveAndInactivePagesFromMeminfo) {
  // A pattern put in the record beforehand, to tell words the call wrote, zeros included, from
  // words it left alone.
  constexpr uint32_t kUntouched = 0xA5A5A5A5;
  struct Case {
    const char* what;
    std::optional<std::string> meminfo;
    int result;
    uint64_t freeBytes, activeBytes, inactiveBytes;
  };
  // Figures in kB are multiplied by 1024. 18014398509481984 is 2^54, so its bytes would be 2^64,
  // one more than 64 bits hold, and the largest value is expected instead of a wrap to 0. Names
  // must match in full: "Active(anon)" must not supply "Active". MemFree alone is required;
  // without it the result is 5.
  const Case cases[] = {
      {"a usual file",
       "MemTotal:       16318412 kB\nMemFree:         1048576 kB\nMemAvailable:    9000000 kB\n"
       "Active:          2097152 kB\nInactive:        4194304 kB\nActive(anon):      12345 kB\n",
       0, 1048576ull * 1024, 2097152ull * 1024, 4194304ull * 1024},
      {"similar names before the right ones",
       "Active(anon):      12345 kB\nInactive(file):    999 kB\nMemFree:   64 kB\nActive:  128 kB\nInactive: 256 kB\n",
       0, 64 * 1024, 128 * 1024, 256 * 1024},
      {"active and inactive missing read 0", "MemFree:   4096 kB\n", 0, 4096 * 1024, 0, 0},
      {"bytes beyond 64 bits saturate", "MemFree: 18014398509481984 kB\n", 0, ~0ull, 0, 0},
      {"a figure without unit is in bytes", "MemFree: 65536\n", 0, 65536, 0, 0},
      {"beyond 32 bits of pages: clamped", "MemFree: 1000000000000000 kB\n", 0, 1000000000000000ull * 1024, 0, 0},
      {"no MemFree", "MemTotal: 100 kB\nMemAvailable: 50 kB\n", 5, 0, 0, 0},
      {"MemFree without a number", "MemFree:        kB\n", 5, 0, 0, 0},
      {"no file", std::nullopt, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.meminfo) tree.file("/proc/meminfo", *c.meminfo);
    LinuxMachine m(tree.root());
    uint32_t page = 0;
    // The page size is asked of the machine instead of assumed, so the expected counts hold on
    // hosts with other page sizes.
    ASSERT_EQ(m.pageSize(&page), 0);
    ASSERT_GT(page, 0u);
    // The same rounding down and 32-bit limit that the record must show. With pages of 4096 bytes,
    // 65536 bytes are 16 pages.
    auto pages = [&](uint64_t bytes) {
      return static_cast<uint32_t>(std::min<uint64_t>(bytes / page, std::numeric_limits<uint32_t>::max()));
    };
    uint32_t record[15];
    std::fill(std::begin(record), std::end(record), kUntouched);
    ASSERT_EQ(m.vmStatistics(record), c.result);
    if (c.result != 0) {
      // A failed call must leave the caller's record as it was, with no word partly filled in.
      for (uint32_t word : record) EXPECT_EQ(word, kUntouched);
      continue;
    }
    EXPECT_EQ(record[0], pages(c.freeBytes));
    EXPECT_EQ(record[1], pages(c.activeBytes));
    EXPECT_EQ(record[2], pages(c.inactiveBytes));
    // On success the remaining twelve words are set to 0, not left with the caller's old contents.
    for (size_t i = 3; i < 15; ++i) EXPECT_EQ(record[i], 0u) << "word " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Processor clock

TEST(LinuxProcessor, ClockFromCpufreqElseCpuinfo) {
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  struct Case {
    const char* what;
    // The contents of the files, nullopt for a file that does not exist. The three cpufreq figures
    // are in kHz, the one in cpuinfo in MHz.
    std::optional<std::string> maximum, current, minimum, cpuinfo;
    std::optional<int32_t> mclk, pclk;
    // The expected 16-bit speeds, where 0 stands for unknown.
    int16_t currentMHz, minimumMHz, maximumMHz;
  };
  // The nominal clock comes from the maximum, else the scaling clock, else cpuinfo; a zero or
  // unreadable figure passes to the next. 1999500 kHz is 1999.5 MHz, rounded to 2000, and exactly
  // 1999500000 Hz. 2400000 kHz would be 2400000000 Hz, above the signed 32-bit limit of
  // 2147483647, so the limit is given. The current speed does not borrow from the maximum: with
  // that file alone it is 0.
  const Case cases[] = {
      {"nominal clock is the hardware maximum; hertz clamped above 2.147 GHz", "2400000\n", "1800000\n", "800000\n",
       "cpu MHz\t\t: 1234.000\n", 2400, kMax32, 1800, 800, 2400},
      {"below 2.147 GHz hertz are exact; megahertz rounded half up", "1999500\n", "1000400\n", "499500\n",
       std::nullopt, 2000, 1999500000, 1000, 500, 2000},
      {"just below the hertz clamp", "2147483\n", std::nullopt, std::nullopt, std::nullopt, 2147, 2147483000, 0, 0,
       2147},
      {"no maximum: the scaling clock", std::nullopt, "1500000\n", std::nullopt, "cpu MHz : 999.0\n", 1500,
       1500000000, 1500, 0, 0},
      {"a zero maximum is unknown", "0\n", "1200000\n", "0\n", std::nullopt, 1200, 1200000000, 1200, 0, 0},
      {"an unreadable maximum is unknown", "n/a\n", "1300000\n", std::nullopt, std::nullopt, 1300, 1300000000, 1300,
       0, 0},
      {"no cpufreq: the first processor's cpu MHz", std::nullopt, std::nullopt, std::nullopt,
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM)\ncpu MHz\t\t: 1795.497\n"
       "cache size\t: 512 KB\n\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n",
       1795, 1795497000, 1795, 0, 0},
      {"cpu MHz rounded half up", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 2099.5\n", 2100, 2099500000, 2100,
       0, 0},
      {"cpu MHz that is not a number", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : fast\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz of zero", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 0.000\n", std::nullopt, std::nullopt, 0,
       0, 0},
      {"cpu MHz without a colon", std::nullopt, std::nullopt, std::nullopt, "cpu MHz 1800\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"16-bit speeds clamped", "40000000\n", "32767400\n", "32766400\n", std::nullopt, 40000, kMax32, 32767, 32766,
       32767},
      {"hertz beyond 64 bits saturate", "18446744073709552\n", std::nullopt, std::nullopt, std::nullopt, kMax32,
       kMax32, 0, 0, 32767},
      {"cpu MHz beyond 64 bits of hertz saturates", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 1e300\n",
       kMax32, kMax32, 32767, 0, 0},
      {"megahertz clamped", "3000000000000\n", std::nullopt, std::nullopt, std::nullopt, kMax32, kMax32, 0, 0, 32767},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.maximum) tree.file(cpufreq + "cpuinfo_max_freq", *c.maximum);
    if (c.current) tree.file(cpufreq + "scaling_cur_freq", *c.current);
    if (c.minimum) tree.file(cpufreq + "cpuinfo_min_freq", *c.minimum);
    if (c.cpuinfo) tree.file("/proc/cpuinfo", *c.cpuinfo);
    LinuxMachine m(tree.root());
    // One loop holds both selectors to the same rules: "mclk" answers in megahertz and "pclk" in
    // hertz, and for an unknown clock both must fail.
    for (auto [selector, expected] : {std::pair{FourCC("mclk"), c.mclk}, std::pair{FourCC("pclk"), c.pclk}}) {
      // A value that no case expects, so a write made on the failing path would be noticed.
      int32_t response = -12345;
      int16_t result = m.gestalt(selector, &response);
      if (expected) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(response, *expected);
      } else {
        EXPECT_EQ(result, gestaltUndefSelectorErr);
        EXPECT_EQ(response, -12345);  // not written
      }
    }
    EXPECT_EQ(m.processorSpeed(ProcessorSpeedKind::Current), c.currentMHz);
    EXPECT_EQ(m.processorSpeed(ProcessorSpeedKind::Minimum), c.minimumMHz);
    EXPECT_EQ(m.processorSpeed(ProcessorSpeedKind::Maximum), c.maximumMHz);
    // No file gives a bus clock.
    int32_t bus = 0;
    EXPECT_EQ(m.gestalt(FourCC("bclm"), &bus), gestaltUndefSelectorErr);
    EXPECT_EQ(m.gestalt(FourCC("bclk"), &bus), gestaltUndefSelectorErr);
  }
}

// ---------------------------------------------------------------------------------------------
// Queries over a rooted Linux machine: the answers reach the host as the real machine's would.

class LinuxTreeQueries : public kvxtest::QueryTest {
 protected:
  void TearDown() override {
    // The test's own machine is a local that has already been destroyed by now, so the fake is put
    // back before the base class tears down and could reach the old pointer. TearDown runs after a
    // failed ASSERT as well.
    kvx::platform::setMachine(&*fake);
    kvxtest::QueryTest::TearDown();
  }
};

TEST_F(LinuxTreeQueries, IdentityAddressAndVideoMemory) {
  using kvxtest::take;
  using kvxtest::Text;
  Tree tree;
  tree.file("/sys/class/dmi/id/product_name", "ThinkPad X1\n");
  tree.file("/sys/class/dmi/id/product_serial", "PF12345\n");
  // sda comes first by name but reports no serial, so the query for the disk serial has to go on
  // to sdb and answer "SSD-42".
  disk(tree, "sda", "8:0");
  disk(tree, "sdb", "8:16");
  tree.file("/run/udev/data/b8:16", "E:ID_SERIAL_SHORT=SSD-42\n");
  // The wireless card has the lower index, yet the address of eth0 is expected, since wired ranks
  // first on the same bus.
  addNic(tree, {"wlan0", 2, Bus::Pci, Radio::WirelessFolder, "aa:bb:cc:dd:ee:01"});
  addNic(tree, {"eth0", 3, Bus::Pci, Radio::None, "02:4a:0b:c3:d5:e6"});
  card(tree, "card0", "0000:03:00.0");
  // 2147483648 is 2^31, one more than a signed 32-bit number holds, so a narrowing on the way to
  // the caller would show.
  tree.file("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "2147483648\n");
  output(tree, "card0-DP-1", "connected", "33");
  LinuxMachine rooted(tree.root());
  // Hands over a pointer, so `rooted` has to live until the last query below; the tree is declared
  // before it and outlives it.
  kvx::platform::setMachine(&rooted);

  // The NUL that closes the model's data is not part of the text. The model and the network
  // address come back tagged as ASCII, the two serials as UTF-8.
  EXPECT_EQ(take(GetMacModel()), (Text{"ThinkPad X1", kTagASCII, true}));
  EXPECT_EQ(take(GetSerialNumber()), (Text{"PF12345", kTagUTF8, true}));
  // The tree has no product_uuid file, and the missing property reaches the caller as no string at
  // all instead of an empty one.
  EXPECT_EQ(take(GetMacUUID()), std::nullopt);
  EXPECT_EQ(take(HardDiscSerial()), (Text{"SSD-42", kTagUTF8, true}));
  // The six bytes read from lower-case text are written out again in upper case with colons.
  EXPECT_EQ(take(GetMACAddressStringKVX()), (Text{"02:4A:0B:C3:D5:E6", kTagASCII, true}));
  EXPECT_EQ(MacVRAMSizeKVX(), 2147483648);
}

}  // namespace
