// One machine, one MachineID: a desktop of a retail board (its firmware's system fields left as
// placeholders), found in every state it can be in, over trees of its files. Wherever its inputs
// stay visible, MachineID stays the same.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;
using kvx::platform::Architecture;

// The disk's real sysfs folder, below its PCI devices. desktop() writes the attributes here and
// links to it from /sys/block and /sys/dev/block. The link targets spell the same path out again,
// so a change here has to be made in them too.
const std::string kNvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";

// The machine as its own root file system sees it: DMI with placeholders in the system's fields
// and the board's own, an NVMe disk (partitions 1 and 2) that holds "/", a data disk and a USB
// stick whose names sort first, a wired interface on the board, cpufreq loaded.
void desktop(const Tree& tree) {
  const std::string dmi = "/sys/class/dmi/id/";
  // Filler text in the name and serial: the test expects the model and serial number to come from
  // the board_* files below instead.
  tree.file(dmi + "product_name", "System Product Name\n");
  tree.file(dmi + "product_serial", "System Serial Number\n");
  // Readable, yet a filler too: the test expects GetMacUUID to answer nothing for it.
  tree.file(dmi + "product_uuid", "03000200-0400-0500-0006-000700080009\n");
  tree.file(dmi + "board_vendor", "ASUSTeK COMPUTER INC.\n");
  tree.file(dmi + "board_name", "PRIME B450M-A\n");
  tree.file(dmi + "board_serial", "190436765802744\n");
  tree.file(kNvme + "/dev", "259:0\n");
  tree.file(kNvme + "/removable", "0\n");
  tree.file(kNvme + "/diskseq", "3\n");
  tree.file(kNvme + "/device/serial", "S4EWNX0N123456\n");
  // A relative target starts at the folder that holds the link: one ".." leads from /sys/block to
  // /sys, two lead there from /sys/dev/block.
  tree.link("/sys/block/nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
  tree.link("/sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
  // Partition p gets number 259:p, so p = 2 is nvme0n1p2 with 259:2, the number the mount tables
  // below give for "/". Its folder lies inside the disk's, which ties the partition to the disk.
  for (int p = 1; p <= 2; ++p) {
    const std::string part = "nvme0n1p" + std::to_string(p), dev = "259:" + std::to_string(p);
    tree.file(kNvme + "/" + part + "/dev", dev + "\n");
    tree.file(kNvme + "/" + part + "/partition", std::to_string(p) + "\n");
    const std::string target = "devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/" + part;
    tree.link("/sys/dev/block/" + dev, "../../" + target);
    tree.link("/sys/class/block/" + part, "../../" + target);
  }
  addDisk(tree, {"sda", "8:0", "USB-STICK-1", true});
  addDisk(tree, {"hda", "3:0", "DATA-DISK-1"});  // a data disk whose name sorts first
  addNic(tree, {"enp5s0", 2, Bus::Pci, Radio::None, "04:d9:f5:12:34:56"});
  tree.file("/sys/devices/system/cpu/online", "0-1\n");
  // One policy per processor, reached by a link from the processor's own folder. The state without
  // cpufreq removes the policies but leaves these links pointing at nothing.
  for (int cpu = 0; cpu < 2; ++cpu) {
    tree.file("/sys/devices/system/cpu/cpufreq/policy" + std::to_string(cpu) + "/cpuinfo_max_freq", "4400000\n");
    tree.link("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq",
              "../cpufreq/policy" + std::to_string(cpu));
  }
}

// A state is a change made to a fresh desktop() tree. desktop() writes no mount table, so each
// change has to supply one.
struct State {
  const char* what;
  std::function<void(const Tree&)> change;
};

using OneMachine = TreeQueryTest;

TEST_F(OneMachine, OneMachineIdInEveryStateWhereItsInputsStayVisible) {
  // Starts at the device number, without the two leading ids of a raw mountinfo line; then come
  // the root within the file system and the mount point.
  const std::string p2 = "259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw";
  const State states[] = {
      {"ext4 on its disk's partition", [&](const Tree& t) { mountTable(t, {p2}); }},
      {"btrfs: a subvolume's number of its own, the source the partition",
       [](const Tree& t) { mountTable(t, {"0:33 /@ / rw,relatime - btrfs /dev/nvme0n1p2 rw,subvol=/@"}); }},
      {"btrfs on an encrypted volume",
       [](const Tree& t) {
         // 0:33 belongs to no block device, so the disk is found from the mount's source:
         // /dev/mapper/cryptroot links to dm-0, whose slaves folder names nvme0n1p2, which lies in
         // nvme0n1.
         addVirtualDisk(t, "dm-0", "253:0");
         t.link("/sys/devices/virtual/block/dm-0/slaves/nvme0n1p2",
                "../../../../pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p2");
         t.file("/dev/dm-0", "");
         t.link("/dev/mapper/cryptroot", "../dm-0");
         mountTable(t, {"0:33 / / rw - btrfs /dev/mapper/cryptroot rw"});
       }},
      {"a loop root whose image lies on the disk",
       [](const Tree& t) {
         // The image's path begins with /srv, and the table puts /srv on 259:1. That is the first
         // partition of the same NVMe disk, so the serial stays the same.
         addVirtualDisk(t, "loop0", "7:0");
         t.file("/sys/devices/virtual/block/loop0/loop/backing_file", "/srv/images/root.img\n");
         mountTable(t, {"259:1 / /srv rw - ext4 /dev/nvme0n1p1 rw", "7:0 / / rw - ext4 /dev/loop0 rw"});
       }},
      {"a container with the host's /sys: an overlay, and the files its engine binds in from the host's /",
       [](const Tree& t) {
         // The overlay's 0:52 leads to no disk. The hostname file bound in from 259:2 is what
         // still points at the host's disk.
         mountTable(t, {"0:52 / / rw - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/A,upperdir=/var/lib/"
                        "docker/overlay2/7a/diff,workdir=/var/lib/docker/overlay2/7a/work",
                        "259:2 /var/lib/docker/containers/7a/hostname /etc/hostname rw - ext4 /dev/nvme0n1p2 rw"});
       }},
      {"before cpufreq loads",
       [&](const Tree& t) {
         mountTable(t, {p2});
         std::filesystem::remove_all(t.at("/sys/devices/system/cpu/cpufreq"));
       }},
      {"a processor off line",
       [&](const Tree& t) {
         mountTable(t, {p2});
         t.file("/sys/devices/system/cpu/online", "0\n");
       }},
      {"docked: a dock's Ethernet and a second USB stick",
       [&](const Tree& t) {
         mountTable(t, {p2});
         // Its index 1 is lower than the board interface's 2, so a choice by index alone would
         // change the address.
         addNic(t, {"enx0", 1, Bus::Usb, Radio::None, "00:e0:4c:68:00:01", "1", true, "removable"});
         addDisk(t, {"sdb", "8:16", "USB-STICK-2", true});
       }},
  };
  std::optional<std::string> first;
  for (const State& s : states) {
    SCOPED_TRACE(s.what);
    Tree tree;
    desktop(tree);
    s.change(tree);
    LinuxMachine m(tree.root(), Architecture::X86);
    // The queries take no machine argument and ask the one set here.
    kvx::platform::setMachine(&m);
    // The single facts are checked before the MachineID, so a failure shows which input moved.
    EXPECT_EQ(kvxtest::take(HardDiscSerial()), (kvxtest::Text{"S4EWNX0N123456", kTagUTF8, true}));
    EXPECT_EQ(kvxtest::take(GetSerialNumber()), (kvxtest::Text{"190436765802744", kTagUTF8, true}));
    EXPECT_EQ(kvxtest::take(GetMacModel()), (kvxtest::Text{"ASUSTeK COMPUTER INC. PRIME B450M-A", kTagASCII, true}));
    EXPECT_EQ(kvxtest::take(GetMacUUID()), std::nullopt);
    EXPECT_EQ(kvxtest::take(GetMACAddressStringKVX()), (kvxtest::Text{"04:D9:F5:12:34:56", kTagASCII, true}));
    std::optional<kvxtest::Text> id = kvxtest::take(MachineID());
    ASSERT_TRUE(id);
    // The first state's ID is the reference for the rest; the test fixes no literal value, just
    // that the ID does not change.
    if (!first) first = id->bytes;
    EXPECT_EQ(id->bytes, *first);
    // Puts the fixture's machine back before m and its tree are destroyed at the end of this pass.
    kvx::platform::setMachine(&*fake);
  }
}

}  // namespace
