// Every file the Linux machine reads for its registry, replaced by a FIFO, a link to /dev/zero or
// a file one byte over its bound: it reads as unreadable (the fact it holds is absent), and the
// look-up returns at once.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"

namespace {

using namespace linuxtree;
namespace bounds = kvx::platform::bounds;

// The cases plant files at these paths, so both must match the place where addDisk puts a disk
// named sda. The disk's own attributes are under kSda, its device's under kHost.
const std::string kHost = "/sys/devices/pci0000:00/0000:00:1f.2/host0";
const std::string kSda = kHost + "/block/sda";

// Gives the property's bytes, or nothing if the property is absent. They are copied because v
// points into r, which ends with this function. at(0) throws if the registry has no platform
// entry, so a missing entry can't pass for a missing property.
std::optional<std::string> platformProperty(LinuxMachine& m, const char* key) {
  Registry r = m.registry("IOPlatformExpertDevice");
  const Value* v = property(r.entries.at(0), key);
  return v ? std::optional<std::string>(v->bytes) : std::nullopt;
}

struct DiskSeen {
  std::string name;
  std::optional<std::string> serial;
};

// Lists the disks in the registry's own order, which several cases check through d[0] or d[1]. The
// name and serial are read from the driver's parent, since the device entry carries them.
std::vector<DiskSeen> disks(LinuxMachine& m) {
  Registry r = m.registry("IOBlockStorageDriver");
  r.whole();
  std::vector<DiskSeen> out;
  for (const RegistryEntry* d : ofClass(r, "IOBlockStorageDriver")) {
    const RegistryEntry& device = parentOf(r, *d);
    DiskSeen seen{bytesOf(device, "BSD Name", Value::Kind::String).value_or(""), std::nullopt};
    // The serial is the first entry of this dictionary. A disk without a serial has no dictionary
    // at all, and seen.serial then stays empty.
    if (const Value* c = property(device, "Device Characteristics")) seen.serial = c->entries.at(0).second.bytes;
    out.push_back(seen);
  }
  return out;
}

struct NicSeen {
  std::string name;
  bool primary;
  bool address;
};

// Lists the interfaces in registry order. The primary mark is on the interface entry, the address
// on its parent, the controller.
std::vector<NicSeen> nics(LinuxMachine& m) {
  Registry r = m.registry("IOEthernetInterface");
  std::vector<NicSeen> out;
  for (const RegistryEntry* e : ofClass(r, "IOEthernetInterface")) {
    const Value* primary = property(*e, "IOPrimaryInterface");
    // A missing mark counts as not primary, the same as a mark that is false.
    out.push_back({bytesOf(*e, "BSD Name", Value::Kind::String).value_or(""), primary && primary->boolean,
                   property(parentOf(r, *e), "IOMACAddress") != nullptr});
  }
  return out;
}

// One file under test. setUp builds the tree around it, content is what it holds when well-formed,
// and check is told whether the file can be read, so one function states both outcomes.
struct Case {
  const char* what;
  std::function<void(const Tree&)> setUp;
  std::string path;
  // The limit the reader applies to this kind of file; plant uses it to make a file one byte
  // longer.
  size_t bound;
  std::string content;  // what the file would hold, repeated to fill an over-bound one
  std::function<void(LinuxMachine&, bool readable)> check;
};

// Three facts in three files, so a case that spoils one file can check that another is still read.
void dmi(const Tree& t) {
  t.file("/sys/class/dmi/id/product_name", "Model\n");
  t.file("/sys/class/dmi/id/product_uuid", "abc\n");
  t.file("/sys/class/dmi/id/product_serial", "SER\n");
}

// The disk is given no serial, so a serial seen by a check has come from the file under test.
void oneDisk(const Tree& t) { addDisk(t, {"sda", "8:0"}); }

TEST(LinuxRegistryFiles, HostileFilesReadAsUnreadableAndNeverHang) {
  using namespace std::string_literals;
  using std::nullopt;
  using Opt = std::optional<std::string>;
  // Each check pairs the expected fact with its absence. Where a fact decides an order or a
  // choice, the check looks at the position or the count instead.
  const Case cases[] = {
      {"DMI product name", dmi, "/sys/class/dmi/id/product_name", bounds::kAttribute, "Model\n",
       [](LinuxMachine& m, bool ok) {
         // The line's newline is dropped and one NUL added: "Model\n" becomes six bytes. The s
         // suffix keeps that NUL in the expected string.
         EXPECT_EQ(platformProperty(m, "model"), ok ? Opt("Model\0"s) : nullopt);
         // The UUID is given in upper case, and it survives although the name beside it can't be
         // read.
         EXPECT_EQ(platformProperty(m, "IOPlatformUUID"), "ABC");
       }},
      {"DMI UUID", dmi, "/sys/class/dmi/id/product_uuid", bounds::kAttribute, "abc\n",
       [](LinuxMachine& m, bool ok) {
         EXPECT_EQ(platformProperty(m, "IOPlatformUUID"), ok ? Opt("ABC") : nullopt);
         EXPECT_EQ(platformProperty(m, "IOPlatformSerialNumber"), "SER");
       }},
      {"DMI serial", dmi, "/sys/class/dmi/id/product_serial", bounds::kAttribute, "SER\n",
       [](LinuxMachine& m, bool ok) {
         EXPECT_EQ(platformProperty(m, "IOPlatformSerialNumber"), ok ? Opt("SER") : nullopt);
         EXPECT_EQ(platformProperty(m, "model"), "Model\0"s);
       }},
      {"DMI board name, the model where the product's is a placeholder",
       [](const Tree& t) {
         // The product name is a placeholder, so the model is made of vendor and board name,
         // "Vendor Board". Without the board name there is no model: the vendor alone doesn't make
         // one.
         t.file("/sys/class/dmi/id/product_name", "To be filled by O.E.M.\n");
         t.file("/sys/class/dmi/id/board_vendor", "Vendor\n");
       },
       "/sys/class/dmi/id/board_name", bounds::kAttribute, "Board\n",
       [](LinuxMachine& m, bool ok) {
         EXPECT_EQ(platformProperty(m, "model"), ok ? Opt("Vendor Board\0"s) : nullopt);
       }},
      {"a loop device's backing file: no root disk of two without it",
       [](const Tree& t) {
         // "/" is on loop0, whose image is under /srv, and /srv is on 8:17, the partition sdb1. So
         // sdb is the root disk and comes before sda. Without the image's path no root disk is
         // known, and with two candidates neither is listed.
         addDisk(t, {"sda", "8:0"});
         addDisk(t, {"sdb", "8:16"});
         addPartition(t, "sdb", "sdb1", "8:17");
         addVirtualDisk(t, "loop0", "7:0");
         mountTable(t, {"8:17 / /srv rw - ext4 /dev/sdb1 rw", "7:0 / / rw - ext4 /dev/loop0 rw"});
       },
       "/sys/devices/virtual/block/loop0/loop/backing_file", bounds::kAttribute, "/srv/root.img\n",
       [](LinuxMachine& m, bool ok) {
         auto d = disks(m);
         ASSERT_EQ(d.size(), ok ? 2u : 0u);
         if (ok) {
           EXPECT_EQ(d[0].name, "sdb");
         }
       }},
      {"device-tree model", [](const Tree&) {}, "/proc/device-tree/model", bounds::kAttribute, "Board\0"s,
       [](LinuxMachine& m, bool ok) { EXPECT_EQ(platformProperty(m, "model"), ok ? Opt("Board\0"s) : nullopt); }},
      {"udev record", oneDisk, "/run/udev/data/b8:0", bounds::kConfiguration, "E:ID_SERIAL_SHORT=UDEV\n",
       [](LinuxMachine& m, bool ok) {
         auto d = disks(m);
         ASSERT_EQ(d.size(), 1u);
         // The record's name is built from the disk's number: 8:0 gives b8:0.
         EXPECT_EQ(d[0].serial, ok ? Opt("UDEV") : nullopt);
       }},
      {"disk serial attribute", oneDisk, kSda + "/serial", bounds::kAttribute, "SERIAL\n",
       [](LinuxMachine& m, bool ok) { EXPECT_EQ(disks(m).at(0).serial, ok ? Opt("SERIAL") : nullopt); }},
      {"device serial attribute", oneDisk, kHost + "/serial", bounds::kAttribute, "SERIAL\n",
       [](LinuxMachine& m, bool ok) { EXPECT_EQ(disks(m).at(0).serial, ok ? Opt("SERIAL") : nullopt); }},
      {"unit serial number page", oneDisk, kHost + "/vpd_pg80", bounds::kBinaryAttribute, "\x00\x80\x00\x04"s + "ABCD",
       [](LinuxMachine& m, bool ok) { EXPECT_EQ(disks(m).at(0).serial, ok ? Opt("ABCD") : nullopt); }},
      {"disk number (names the udev record)",
       [](const Tree& t) {
         // The udev record itself stays well-formed here. When sda's dev file can't be read, the
         // record can't be named, and the serial goes with it.
         oneDisk(t);
         t.file("/run/udev/data/b8:0", "E:ID_SERIAL_SHORT=UDEV\n");
       },
       kSda + "/dev", bounds::kAttribute, "8:0\n",
       [](LinuxMachine& m, bool ok) { EXPECT_EQ(disks(m).at(0).serial, ok ? Opt("UDEV") : nullopt); }},
      {"diskseq: nothing is kept, the serial is still read each time",
       [](const Tree& t) {
         addDisk(t, {"sda", "8:0", "S"});
       },
       kSda + "/diskseq", bounds::kAttribute, "5\n",
       [](LinuxMachine& m, bool) {
         // Two look-ups on one machine must both give the serial, whether or not diskseq can be
         // read, so the flag is left unnamed.
         EXPECT_EQ(disks(m).at(0).serial, "S");
         EXPECT_EQ(disks(m).at(0).serial, "S");
       }},
      {"removable: read as fixed",
       [](const Tree& t) {
         // With "/" on sdc, sda and sdb compete for second place. A removable sda falls behind
         // sdb; if its flag can't be read it counts as fixed and goes by name again.
         addDisk(t, {"sda", "8:0"});
         addDisk(t, {"sdb", "8:16"});
         addDisk(t, {"sdc", "8:32"});
         rootOn(t, "8:32");
       },
       kSda + "/removable", bounds::kAttribute, "1\n",
       [](LinuxMachine& m, bool ok) {
         auto d = disks(m);
         ASSERT_EQ(d.size(), 3u);
         EXPECT_EQ(d[1].name, ok ? "sdb" : "sda");
       }},
      {"mount table: no root disk, so none of two",
       [](const Tree& t) {
         // Two disks are needed: a lone disk is listed even with no root known, as the udev case
         // shows.
         addDisk(t, {"sda", "8:0"});
         addDisk(t, {"sdb", "8:16"});
       },
       "/proc/self/mountinfo", bounds::kMountTable, "28 1 8:16 / / rw - ext4 /dev/sdb rw\n",
       [](LinuxMachine& m, bool ok) {
         auto d = disks(m);
         ASSERT_EQ(d.size(), ok ? 2u : 0u);
         if (ok) {
           EXPECT_EQ(d[0].name, "sdb");
         }
       }},
      {"interface address",
       [](const Tree& t) {
         // eth0 gets no address from the set-up, so the file under test is its one source. With
         // its address eth0 is primary; without it eth0 is still listed, but the mark passes to
         // eth1.
         addNic(t, {"eth0", 2, Bus::Pci, Radio::None, std::nullopt});
         addNic(t, {"eth1", 3});
       },
       "/sys/class/net/eth0/address", bounds::kAttribute, "00:1b:63:84:45:e6\n",
       [](LinuxMachine& m, bool ok) {
         auto n = nics(m);
         ASSERT_EQ(n.size(), 2u);
         EXPECT_EQ(n[0].address, ok);
         EXPECT_EQ(n[0].primary, ok);
         EXPECT_EQ(n[1].primary, !ok);
       }},
      {"interface type: not taken for Ethernet",
       [](const Tree& t) {
         addNic(t, {"eth0", 2});
         addNic(t, {"eth1", 3});
       },
       "/sys/class/net/eth0/type", bounds::kAttribute, "1\n",
       [](LinuxMachine& m, bool ok) { EXPECT_EQ(nics(m).size(), ok ? 2u : 1u); }},
      {"interface index: read as 0, so first",
       [](const Tree& t) {
         // Order follows the index, not the name: 3 puts eth1 before eth0 with 7. An unreadable
         // index counts as 0, which puts eth0 first.
         addNic(t, {"eth0", 7});
         addNic(t, {"eth1", 3});
       },
       "/sys/class/net/eth0/ifindex", bounds::kAttribute, "7\n",
       [](LinuxMachine& m, bool ok) {
         auto n = nics(m);
         ASSERT_EQ(n.size(), 2u);
         EXPECT_EQ(n[0].name, ok ? "eth1" : "eth0");
       }},
  };
  for (const Case& c : cases) {
    // The empty optional stands for the well-formed file and runs first. Each pass has its own
    // tree and machine, so nothing one pass has read can reach the next.
    for (std::optional<Hostile> kind :
         {std::optional<Hostile>(), std::optional(Hostile::Fifo), std::optional(Hostile::LinkToDevZero),
          std::optional(Hostile::OneByteOverBound)}) {
      // First the file as it should be, to show that the case tests what it says.
      SCOPED_TRACE(std::string(c.what) + ", " + (kind ? nameOf(*kind) : "well-formed"));
      Tree tree;
      c.setUp(tree);
      // Has to come after setUp, which may already have written a good file at the same path.
      if (kind) plant(tree, c.path, *kind, c.bound, c.content);
      else tree.file(c.path, c.content);
      LinuxMachine m(tree.root());
      // Opening a FIFO that has no writer blocks, and /dev/zero has no end, so a plain read would
      // hang on either. The limit turns such a hang into a failure of this case.
      withinSeconds(10, c.what, [&] { c.check(m, !kind); });
    }
  }
}

}  // namespace
