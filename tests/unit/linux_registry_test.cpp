// The Linux machine's registry and displays over trees made by each test in a temporary folder,
// read through the Machine interface as the stand-in reads them.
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

#include "CoreServices/CoreServices.h"
#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;

// ---------------------------------------------------------------------------------------------
// Platform expert

struct PlatformCase {
  const char* what;
  // Path and full content; the content is written as given, with its newline or NUL.
  std::vector<std::pair<const char*, std::string>> files;
  // Folders made where a file is expected. Unlike a missing file, such a path exists but can't be
  // read as a file, whichever user runs the test.
  std::vector<const char*> folders;
  // The expected properties; nullopt means the property must be absent, not empty. The model
  // includes its closing NUL.
  std::optional<std::string> model, uuid, serial;
};

// DMI is preferred as a whole: once it is present, a gap in it is not filled from the device tree.
// The one-NUL case shows that a model already ending in NUL doesn't get a second one.
TEST(LinuxPlatformExpert, ModelUuidAndSerialFromDmiOrDeviceTree) {
  using namespace std::string_literals;
  const std::string dmi = "/sys/class/dmi/id/";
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
    Tree tree;
    for (const auto& [path, content] : c.files) tree.file(path, content);
    for (const char* path : c.folders) tree.folder(path);
    LinuxMachine m(tree.root());
    Registry r = m.registry("IOPlatformExpertDevice");
    // The entry is there even with neither source; it is the properties that go missing.
    ASSERT_EQ(r.entries.size(), 1u);
    const RegistryEntry& e = r.entries[0];
    EXPECT_EQ(e.className, "IOPlatformExpertDevice");
    // The kind is checked along with the bytes: the model is raw data with its NUL, the UUID and
    // serial are strings without one.
    EXPECT_EQ(bytesOf(e, "model", Value::Kind::Data), c.model);
    EXPECT_EQ(bytesOf(e, "IOPlatformUUID", Value::Kind::String), c.uuid);
    EXPECT_EQ(bytesOf(e, "IOPlatformSerialNumber", Value::Kind::String), c.serial);
  }
}

// Reads the same machine three times: with no descriptor free, with descriptors free again, and
// after the model file has changed. The first reading must not be kept, the second must be.
TEST(LinuxPlatformExpert, AnIdentityReadWithoutDescriptorsIsReadAgainAndOnlyAWholeOneKept) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    // The file rewritten at the end, to tell a kept reading from a new one.
    std::string modelFile;
    std::string model;
  };
  const Case cases[] = {
      {"DMI",
       {{"/sys/class/dmi/id/product_name", "MacBookPro5,1\n"}, {"/sys/class/dmi/id/product_serial", "C02ABC123\n"}},
       "/sys/class/dmi/id/product_name",
       "MacBookPro5,1\0"s},
      {"device tree", {{"/proc/device-tree/model", "Board\0"s}}, "/proc/device-tree/model", "Board\0"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    for (const auto& [path, content] : c.files) tree.file(path, content);
    LinuxMachine m(tree.root());
    // Another machine object reads the tree first, so that a sanitizer has seen every type it
    // checks before no descriptor is free (its check needs one); `m` has read nothing yet.
    LinuxMachine(tree.root()).registry("IOPlatformExpertDevice");
    // Declared outside the block so that the value outlives it and is compared once descriptors
    // are free again.
    std::optional<std::string> starved;
    {
      // Holds the descriptors until the block ends. The assertion on full() matters: with one
      // still free the read could succeed, and the case would prove nothing.
      NoDescriptorFree none;
      ASSERT_TRUE(none.full());
      starved = bytesOf(m.registry("IOPlatformExpertDevice").entries.at(0), "model", Value::Kind::Data);
    }
    // The look-up still returns an entry, just without a model. Had that absence been kept, the
    // next look-up would lack the model as well.
    EXPECT_EQ(starved, std::nullopt) << "nothing could be read";
    EXPECT_EQ(bytesOf(m.registry("IOPlatformExpertDevice").entries.at(0), "model", Value::Kind::Data), c.model)
        << "read again once descriptors are free";
    // The whole reading is kept: the firmware does not change while the system runs.
    tree.file(c.modelFile, "Other\n");
    EXPECT_EQ(bytesOf(m.registry("IOPlatformExpertDevice").entries.at(0), "model", Value::Kind::Data), c.model);
  }
}

// ---------------------------------------------------------------------------------------------
// Block storage

// A disk of /sys/block; a physical one has a `device` link to its device's folder.
void disk(const Tree& tree, const std::string& name, const std::string& dev, bool physical = true) {
  // Here /sys/block/<name> is a plain folder that holds the attributes itself.
  tree.file("/sys/block/" + name + "/dev", dev + "\n");
  // The folder is made first so that the link leads somewhere. A test can then write
  // /sys/block/sda/device/serial, which lands in /sys/devices/pci0000:00/sda. Without the link the
  // disk counts as virtual.
  if (physical) {
    tree.folder("/sys/devices/pci0000:00/" + name);
    tree.link("/sys/block/" + name + "/device", "../../devices/pci0000:00/" + name);
  }
}

// Gives the disk's serial and checks the shape around it. No Device Characteristics means no
// serial; a dictionary that lacks a serial string is a failure, so the two can't be confused.
std::optional<std::string> serialOf(const Registry& r, const RegistryEntry& driver) {
  const RegistryEntry& device = parentOf(r, driver);
  EXPECT_EQ(device.className, "IOBlockStorageDevice");
  const Value* characteristics = property(device, "Device Characteristics");
  if (!characteristics) return std::nullopt;
  EXPECT_EQ(characteristics->kind, Value::Kind::Dictionary);
  EXPECT_EQ(characteristics->entries.size(), 1u);
  for (const auto& [key, value] : characteristics->entries)
    if (key == "Serial Number" && value.kind == Value::Kind::String) return value.bytes;
  ADD_FAILURE() << "Device Characteristics without a Serial Number string";
  return std::nullopt;
}

// Each disk has its serial in a different place, and the NOT-THIS values sit in places that must
// lose: udev first, then the disk's own attribute, then the device's. The virtual disks are there
// to be left out.
TEST(LinuxBlockStorage, PhysicalDisksSortedByNameWithTheirSerials) {
  using namespace std::string_literals;
  Tree tree;
  disk(tree, "sdb", "8:16");
  // The record also has ID_SERIAL, with the model in front. The expected WD-XYZ is the value of
  // ID_SERIAL_SHORT.
  tree.file("/run/udev/data/b8:16",
            "S:disk/by-id/ata-WDC_WD10-XYZ\nE:ID_SERIAL=WDC_WD10_WD-XYZ\nE:ID_SERIAL_SHORT=WD-XYZ\n");
  tree.file("/sys/block/sdb/device/serial", "NOT-THIS\n");  // udev comes first
  disk(tree, "vda", "254:0");
  tree.file("/sys/block/vda/serial", "virtio-7\n");
  tree.file("/sys/block/vda/device/serial", "NOT-THIS\n");  // the disk's own attribute comes first
  disk(tree, "nvme0n1", "259:0");
  // The value is padded with blanks, which must not reach the answer.
  tree.file("/sys/block/nvme0n1/device/serial", "S4EWNX0N123456      \n");
  disk(tree, "sda", "8:0");
  tree.file("/run/udev/data/b8:0", "E:ID_SERIAL_SHORT=\n");  // empty in udev: the kernel's is used
  // Four header bytes, the last two a length of 0x0c = 12: two blanks, eight characters and two
  // NULs. Trimmed at both ends this leaves ZA12BC34.
  tree.file("/sys/block/sda/device/vpd_pg80", "\x00\x80\x00\x0c  ZA12BC34\0\0"s);
  disk(tree, "sdd", "8:48");  // reports no serial
  disk(tree, "loop0", "7:0", false);
  disk(tree, "dm-0", "253:0", false);
  // A serial in udev doesn't make loop0 a physical disk: it has no device link, so it must not be
  // listed.
  tree.file("/run/udev/data/b7:0", "E:ID_SERIAL_SHORT=LOOP\n");
  disk(tree, "zram0", "252:0", false);
  tree.link("/sys/block/zram0/device", "../../devices/virtual/missing");  // a link to nothing
  // "/" on the first by name: the rest follow by name.
  tree.link("/sys/dev/block/259:0", "../../block/nvme0n1");
  // Several disks need a known root disk, or none of them would be listed.
  rootOn(tree, "259:0");

  LinuxMachine m(tree.root());
  Registry r = m.registry("IOBlockStorageDriver");
  r.whole();
  struct Expected {
    const char* name;
    std::optional<std::string> serial;
  };
  const Expected expected[] = {{"nvme0n1", "S4EWNX0N123456"},
                               {"sda", "ZA12BC34"},
                               {"sdb", "WD-XYZ"},
                               {"sdd", std::nullopt},
                               {"vda", "virtio-7"}};
  std::vector<const RegistryEntry*> drivers = ofClass(r, "IOBlockStorageDriver");
  ASSERT_EQ(drivers.size(), std::size(expected));
  // Two entries a disk, the device and its driver: five disks make ten, so an entry for a virtual
  // disk would show here.
  EXPECT_EQ(r.entries.size(), 2 * std::size(expected));
  for (size_t i = 0; i < drivers.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const RegistryEntry& device = parentOf(r, *drivers[i]);
    EXPECT_EQ(bytesOf(device, "BSD Name", Value::Kind::String), expected[i].name);
    EXPECT_EQ(serialOf(r, *drivers[i]), expected[i].serial);
  }
}

// Bytes 2 and 3 of the page are the length, high byte first, and the serial follows from byte 4.
// Blanks at both ends are cut, and a page that leaves nothing gives no serial rather than an empty
// one.
TEST(LinuxBlockStorage, UnitSerialNumberPage) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string page;
    std::optional<std::string> serial;
  };
  // The s suffix keeps the NULs, which would otherwise end the string at its first byte. "ABC" is
  // added separately because A, B and C are hex digits and would be taken into the \xff before
  // them. That case claims 255 bytes but holds 3, and gives those 3.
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
    // A single disk, so it is listed without a mount table.
    disk(tree, "sda", "8:0");
    tree.file("/sys/block/sda/device/vpd_pg80", c.page);
    LinuxMachine m(tree.root());
    Registry r = m.registry("IOBlockStorageDriver");
    r.whole();
    std::vector<const RegistryEntry*> drivers = ofClass(r, "IOBlockStorageDriver");
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(serialOf(r, *drivers[0]), c.serial);
  }
}

// Covers a tree whose one disk is virtual and a tree with no /sys/block at all; both give an empty
// registry.
TEST(LinuxBlockStorage, NoDisksNoServices) {
  Tree tree;
  disk(tree, "loop0", "7:0", false);
  EXPECT_TRUE(LinuxMachine(tree.root()).registry("IOBlockStorageDriver").entries.empty());
  Tree empty;
  EXPECT_TRUE(LinuxMachine(empty.root()).registry("IOBlockStorageDriver").entries.empty());
}

// ---------------------------------------------------------------------------------------------
// The class hint

TEST(LinuxRegistry, AClassHintBuildsOnlyThatClass) {
  // One source for each of the three services, so that a hint has something to leave out.
  Tree tree;
  tree.file("/sys/class/dmi/id/product_name", "Model\n");
  disk(tree, "sda", "8:0");
  addNic(tree, {"eth0", 2});
  LinuxMachine m(tree.root());
  // Returns the class names in registry order, so the comparisons below check the order as well as
  // the choice.
  auto classes = [&](std::string_view hint) {
    std::vector<std::string> names;
    Registry r = m.registry(hint);
    r.whole();
    for (size_t i = 0; i < r.entries.size(); ++i) {
      names.push_back(r.entries[i].className);
      // Parents precede their children and stay within the snapshot.
      EXPECT_LT(r.entries[i].parent, static_cast<int>(i)) << hint;
    }
    return names;
  };
  using V = std::vector<std::string>;
  // A hint still brings in the parent of the class it names: the driver comes with its device, the
  // Ethernet interface with its controller. The empty hint builds them all.
  EXPECT_EQ(classes("IOPlatformExpertDevice"), V{"IOPlatformExpertDevice"});
  EXPECT_EQ(classes("IOBlockStorageDriver"), (V{"IOBlockStorageDevice", "IOBlockStorageDriver"}));
  EXPECT_EQ(classes("IOEthernetInterface"), (V{"IOEthernetController", "IOEthernetInterface"}));
  EXPECT_EQ(classes(""), (V{"IOPlatformExpertDevice", "IOBlockStorageDevice", "IOBlockStorageDriver",
                            "IOEthernetController", "IOEthernetInterface"}));
  // Framebuffers aren't served by the registry; they come with displays().
  EXPECT_TRUE(classes("IOFramebuffer").empty());
}

// ---------------------------------------------------------------------------------------------
// Displays

void output(const Tree& tree, const std::string& name, const char* status, const char* connector = nullptr) {
  // An output's state is the text of its status file. The connector number is optional, so a test
  // can leave it out and check that the output is still listed.
  tree.file("/sys/class/drm/" + name + "/status", std::string(status) + "\n");
  if (connector) tree.file("/sys/class/drm/" + name + "/connector_id", std::string(connector) + "\n");
}

void card(const Tree& tree, const std::string& name, const std::string& pci) {
  // The link climbs three folders, from /sys/class/drm/<card> to /sys, then goes down to the PCI
  // device. The memory files are written in that device's folder, not beside the outputs.
  tree.folder("/sys/devices/pci0000:00/" + pci);
  tree.link("/sys/class/drm/" + name + "/device", "../../../devices/pci0000:00/" + pci);
}

// Video memory in bytes, or nothing when the property is absent. The value is 64 bits wide because
// the sizes tested go beyond 32 bits.
std::optional<int64_t> vram(const Display& d) {
  const Value* v = property(d.framebuffer, "IOFBMemorySize");
  if (!v) return std::nullopt;
  EXPECT_EQ(v->kind, Value::Kind::Integer);
  return v->integer;
}

// Three of five outputs are connected. The order is checked through what each display carries: the
// first two take their memory from card0, and the last is on card1, which has no total.
TEST(LinuxDisplays, ConnectedOutputsSortedByName) {
  Tree tree;
  card(tree, "card0", "0000:03:00.0");
  tree.file("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "8573157376\n");
  card(tree, "card1", "0000:00:02.0");
  // The part of the memory the processor can reach directly. card1 has no total file, so its
  // display must report no size rather than this one.
  tree.file("/sys/devices/pci0000:00/0000:00:02.0/mem_info_vis_vram_total", "268435456\n");  // not the total
  output(tree, "card1-VGA-1", "connected", "90");
  output(tree, "card0-eDP-1", "connected");
  output(tree, "card0-HDMI-A-1", "connected", "77");
  output(tree, "card0-DP-1", "disconnected", "70");
  // A status of "unknown" is not taken for connected.
  output(tree, "card0-DP-2", "unknown", "71");
  // Neither this folder nor the version file beside it is an output, and both must be passed over.
  tree.folder("/sys/class/drm/renderD128");
  tree.file("/sys/class/drm/version", "drm 1.1.0 20060810\n");

  std::vector<Display> list = LinuxMachine(tree.root()).displays();
  ASSERT_EQ(list.size(), 3u);
  // "card0-HDMI-A-1" < "card0-eDP-1" < "card1-VGA-1" byte by byte; identifiers are handed out
  // per output name in the order first seen.
  EXPECT_EQ(list[0].id, 1u);
  EXPECT_EQ(list[1].id, 2u);
  EXPECT_EQ(list[2].id, 3u);
  for (size_t i = 0; i < list.size(); ++i) {
    // Each display has its own bit by position: 1, 2 and 4 for the three.
    EXPECT_EQ(list[i].openGLMask, 1u << i);
    EXPECT_EQ(list[i].framebuffer.className, "IOFramebuffer");
  }
  // Both outputs of card0 report the card's whole memory; it is not split between them.
  EXPECT_EQ(vram(list[0]), 8573157376);
  EXPECT_EQ(vram(list[1]), 8573157376);
  EXPECT_EQ(vram(list[2]), std::nullopt);
}

TEST(LinuxDisplays, VideoMemoryOnlyFromAWholePositiveNumber) {
  struct Case {
    // nullopt means that the file isn't written, as against "", an empty file.
    std::optional<std::string> text;
    std::optional<int64_t> bytes;
  };
  // The whole text must be a number above zero, with or without a newline: "12abc" gives nothing
  // rather than 12. 4294967296 is 2^32, which would become 0 in 32 bits.
  const Case cases[] = {
      {"4294967296\n", 4294967296}, {"1", 1},           {"0\n", std::nullopt}, {"-5\n", std::nullopt},
      {"12abc\n", std::nullopt},    {"", std::nullopt}, {"abc", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(opt(c.text));
    Tree tree;
    card(tree, "card0", "0000:03:00.0");
    if (c.text) tree.file("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", *c.text);
    output(tree, "card0-DP-1", "connected", "40");
    std::vector<Display> list = LinuxMachine(tree.root()).displays();
    // The display stays listed whatever the memory file holds; a bad size costs it that one
    // property.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(vram(list[0]), c.bytes);
  }
}

TEST(LinuxDisplays, HeadlessMachinesHaveNone) {
  // An empty tree, without even /sys/class/drm.
  Tree nothing;
  LinuxMachine bare(nothing.root());
  EXPECT_TRUE(bare.displays().empty());
  EXPECT_FALSE(bare.canCreateContext());
  // Every bit of the display mask is set, so the refusal can't come from a mask that names no
  // display.
  EXPECT_FALSE(bare.hasAcceleratedPixelFormat(0xFFFFFFFF));

  // Here there is a card but nothing connected to it, which must count as headless too.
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
// Queries over a rooted Linux machine: the answers reach the host as the real machine's would.

using LinuxTreeQueries = TreeQueryTest;

TEST_F(LinuxTreeQueries, IdentityAddressAndVideoMemory) {
  using kvxtest::take;
  using kvxtest::Text;
  Tree tree;
  tree.file("/sys/class/dmi/id/product_name", "ThinkPad X1\n");
  tree.file("/sys/class/dmi/id/product_serial", "PF12345\n");
  disk(tree, "sda", "8:0");
  disk(tree, "sdb", "8:16");
  tree.file("/run/udev/data/b8:16", "E:ID_SERIAL_SHORT=SSD-42\n");
  // Leads from the number 8:0 to the disk's folder, so that "/" can be traced to sda.
  tree.link("/sys/dev/block/8:0", "../../block/sda");
  rootOn(tree, "8:0");  // "/" on sda, which reports no serial: sdb's answers
  // The wireless interface has the lower index, 2 against 3, but the wired one's address is
  // expected below.
  addNic(tree, {"wlan0", 2, Bus::Pci, Radio::WirelessFolder, "aa:bb:cc:dd:ee:01"});
  addNic(tree, {"eth0", 3, Bus::Pci, Radio::None, "02:4a:0b:c3:d5:e6"});
  card(tree, "card0", "0000:03:00.0");
  tree.file("/sys/devices/pci0000:00/0000:03:00.0/mem_info_vram_total", "2147483648\n");
  output(tree, "card0-DP-1", "connected", "33");
  // Made after the tree is complete and declared after it, so the machine is destroyed before the
  // tree it reads.
  LinuxMachine rooted(tree.root());
  kvx::platform::setMachine(&rooted);

  // The closing NUL of the registry's model is gone by the time the query answers.
  EXPECT_EQ(take(GetMacModel()), (Text{"ThinkPad X1", kTagASCII, true}));
  EXPECT_EQ(take(GetSerialNumber()), (Text{"PF12345", kTagUTF8, true}));
  // The tree has no product_uuid file, so the query must answer nothing rather than an empty text.
  EXPECT_EQ(take(GetMacUUID()), std::nullopt);
  EXPECT_EQ(take(HardDiscSerial()), (Text{"SSD-42", kTagUTF8, true}));
  // The tree holds the address in lower case; the query gives it in upper case.
  EXPECT_EQ(take(GetMACAddressStringKVX()), (Text{"02:4A:0B:C3:D5:E6", kTagASCII, true}));
  // 2^31, one more than a signed 32-bit number can hold, so a narrower step on the way would turn
  // it negative.
  EXPECT_EQ(MacVRAMSizeKVX(), 2147483648);
}

}  // namespace
