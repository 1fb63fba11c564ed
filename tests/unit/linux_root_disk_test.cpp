// The disk that holds the root file system on every kind of root, over trees of /sys, /dev and
// the mount table: its serial leads HardDiscSerial, never a data disk's because its name sorts
// first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"

namespace {

using namespace linuxtree;
using Names = std::vector<std::string>;

// Each case builds a temporary tree of disks, partitions, virtual disks, files and links, writes
// its mount table, and asks LinuxMachine for the registry of block storage drivers. diskNames
// turns that registry into names by going from a driver entry to its parent and reading "BSD
// Name", in the order of the entries. The comparison therefore checks both which disks are
// reported and which one leads. A parent without the property adds an empty string, so a nameless
// disk shows up as a mismatch instead of vanishing.
Names diskNames(Registry r) {
  // Runs before ofClass collects its pointers into r.entries, since a later change to the entries
  // could leave those pointers dangling.
  r.whole();
  Names out;
  for (const RegistryEntry* driver : ofClass(r, "IOBlockStorageDriver"))
    out.push_back(bytesOf(parentOf(r, *driver), "BSD Name", Value::Kind::String).value_or(""));
  return out;
}

// One machine and the answer expected of it. The fields are applied from top to bottom, and a
// partition's first string must repeat the name of its disk, because its folder is made inside
// that disk's folder.
struct RootCase {
  const char* what;
  std::vector<Disk> disks;
  std::vector<std::tuple<std::string, std::string, std::string>> partitions;  // disk, partition, dev
  std::vector<std::pair<std::string, std::string>> virtuals;                  // name, dev
  std::vector<std::pair<std::string, std::string>> files;                     // path, content
  std::vector<std::pair<std::string, std::string>> links;                     // path, target
  std::vector<std::string> mounts;                                            // after "ID PARENT "
  // Expected names, the root's disk first and the others after it by name. Empty means that no
  // disk is reported at all, even though the tree holds some.
  Names order;
};

TEST(LinuxRootDisk, TheRootsOwnDiskOnEveryKindOfRoot) {
  const std::string dm0 = "/sys/devices/virtual/block/dm-0";
  // Relative to a link inside dm-0/slaves: the four steps up pass dm-0, block and virtual and end
  // at /sys/devices, from where the path goes down to the disk's folder.
  const std::string host = "../../../../pci0000:00/0000:00:1f.2/host0/block/";
  // Some cases turn on a detail of the table. In the deleted loop file's case, both /srv (8:1) and
  // /srv/images (8:17) are prefixes of the path; the longer one holds the file, so sdb leads.
  // "\\040" is the octal escape of a blank, 32. Among the unreadable lines, "8:17 / / rw" lacks
  // the part after " - ", yet sdb is still expected first, since 8:17 is sdb1. With the root on an
  // overlay or tmpfs and nothing bound in, a lone fixed disk is reported, but of two neither is.
  const RootCase cases[] = {
      {"btrfs: the subvolume's number names no disk, the mount's source does",
       {{"hda", "3:0"}, {"nvme0n1", "259:0"}, {"sda", "8:0"}},
       {{"nvme0n1", "nvme0n1p2", "259:2"}},
       {},
       {},
       {},
       {"0:33 /@ / rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,subvol=/@"},
       {"nvme0n1", "hda", "sda"}},
      {"btrfs on an encrypted volume: the source's link to the device-mapper node, then its slave",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb2", "8:18"}},
       {{"dm-0", "253:0"}},
       {{"/dev/dm-0", ""}},
       {{"/dev/mapper/cryptroot", "../dm-0"}, {dm0 + "/slaves/sdb2", host + "sdb/sdb2"}},
       {"0:33 / / rw,relatime - btrfs /dev/mapper/cryptroot rw"},
       {"sdb", "sda"}},
      {"a loop device: the disk that holds its backing file",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb1", "8:17"}},
       {{"loop0", "7:0"}},
       {{"/sys/devices/virtual/block/loop0/loop/backing_file", "/run/initramfs/live/LiveOS/rootfs.img\n"}},
       {},
       {"8:17 / /run/initramfs/live ro,relatime - iso9660 /dev/sdb1 ro", "7:0 / / rw,relatime - ext4 /dev/loop0 rw"},
       {"sdb", "sda"}},
      {"a loop device whose backing file was deleted, on the root of another mount",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb1", "8:17"}},
       {{"loop3", "7:3"}},
       {{"/sys/devices/virtual/block/loop3/loop/backing_file", "/srv/images/root.img (deleted)\n"}},
       {},
       {"8:1 / /srv rw - ext4 /dev/sda1 rw", "8:17 / /srv/images rw - ext4 /dev/sdb1 rw",
        "7:3 / / rw - ext4 /dev/loop3 rw"},
       {"sdb", "sda"}},
      {"an overlay (a container): no disk is the root's, so of two none",
       {{"sda", "8:0"}, {"nvme0n1", "259:0"}},
       {},
       {},
       {},
       {},
       {"0:52 / / rw,relatime - overlay overlay rw,lowerdir=/var/lib/x/l/A,upperdir=/var/lib/x/B/diff"},
       {}},
      {"a container's overlay: the host's root disk, from the files the engine binds in from it",
       {{"nvme0n1", "259:0"}, {"sda", "8:0"}},
       {{"sda", "sda1", "8:1"}},
       {},
       {},
       {},
       {"0:52 / / rw,relatime - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/A:/var/lib/docker/overlay2/l/B,"
        "upperdir=/var/lib/docker/overlay2/0f3c/diff,workdir=/var/lib/docker/overlay2/0f3c/work",
        "0:53 / /proc rw - proc proc rw", "0:54 / /dev rw - tmpfs tmpfs rw",
        "8:1 /var/lib/docker/containers/0f3c/resolv.conf /etc/resolv.conf rw - ext4 /dev/sda1 rw",
        "8:1 /var/lib/docker/containers/0f3c/hostname /etc/hostname rw - ext4 /dev/sda1 rw"},
       {"sda", "nvme0n1"}},
      {"a container whose engine keeps its files on a data disk (mounted at /var/lib/docker): none of two",
       {{"nvme0n1", "259:0"}, {"sda", "8:0"}},
       {{"sda", "sda1", "8:1"}},
       {},
       {},
       {},
       {"0:52 / / rw - overlay overlay rw,lowerdir=/var/lib/docker/overlay2/l/A,upperdir=/var/lib/docker/overlay2/0f3c/"
        "diff,workdir=/var/lib/docker/overlay2/0f3c/work",
        "8:1 /containers/0f3c/hostname /etc/hostname rw - ext4 /dev/sda1 rw"},
       {}},
      {"a rootless container's binds from a tmpfs: none of two",
       {{"nvme0n1", "259:0"}, {"sda", "8:0"}},
       {},
       {},
       {},
       {},
       {"0:52 / / rw - overlay overlay rw,upperdir=/home/u/.local/share/containers/storage/overlay/9/diff",
        "0:40 /containers/overlay-containers/9/userdata/hosts /etc/hosts rw - tmpfs tmpfs rw"},
       {}},
      {"an overlay over a machine of one fixed disk: that disk, not the USB stick",
       {{"sda", "8:0", std::nullopt, true}, {"vda", "254:0"}},
       {},
       {},
       {},
       {},
       {"0:52 / / rw,relatime - overlay overlay rw,lowerdir=/l"},
       {"vda"}},
      {"a sandbox's tmpfs", {{"vda", "254:0"}}, {}, {}, {}, {}, {"0:40 / / rw - tmpfs tmpfs rw"}, {"vda"}},
      {"a source that names no device (ZFS): none of two",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {},
       {},
       {},
       {},
       {"0:45 / / rw - zfs rpool/ROOT/debian rw"},
       {}},
      {"a source that names a device the tree does not have: none of two",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {},
       {},
       {},
       {},
       {"0:45 / / rw - btrfs /dev/sdz9 rw"},
       {}},
      {"a mount point with a blank, as the table escapes it",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb1", "8:17"}},
       {{"loop0", "7:0"}},
       {{"/sys/devices/virtual/block/loop0/loop/backing_file", "/srv/my images/root.img\n"}},
       {},
       {"8:1 / /srv rw - ext4 /dev/sda1 rw", "8:17 / /srv/my\\040images rw - ext4 /dev/sdb1 rw",
        "7:0 / / rw - ext4 /dev/loop0 rw"},
       {"sdb", "sda"}},
      {"lines the table cannot be read from are passed over",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb1", "8:17"}},
       {},
       {},
       {},
       {"garbage", "8:17 / / rw", "0:9 / /x rw - \\777"},
       {"sdb", "sda"}},
      {"the last mount at / is the one in force",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb3", "8:19"}},
       {},
       {},
       {},
       {"8:1 / / rw - ext4 /dev/sda1 rw", "0:34 / / rw - btrfs /dev/sdb3 rw"},
       {"sdb", "sda"}},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew in each pass, so that no disk, link or mount table of one case is left for the
    // next; its destructor removes the folder.
    Tree tree;
    for (const Disk& d : c.disks) addDisk(tree, d);
    for (const auto& [disk, part, dev] : c.partitions) addPartition(tree, disk, part, dev);
    for (const auto& [name, dev] : c.virtuals) addVirtualDisk(tree, name, dev);
    for (const auto& [path, content] : c.files) tree.file(path, content);
    for (const auto& [path, target] : c.links) tree.link(path, target);
    // Adds the "ID PARENT " that the strings leave out, counting from 28: the first case's line
    // becomes "28 1 0:33 /@ / rw,relatime ...".
    mountTable(tree, c.mounts);
    // The machine is made only once the tree is complete, and the vectors must agree in length and
    // order, so a right set of disks with the wrong leader fails.
    EXPECT_EQ(diskNames(LinuxMachine(tree.root()).registry("IOBlockStorageDriver")), c.order);
  }
}

}  // namespace
