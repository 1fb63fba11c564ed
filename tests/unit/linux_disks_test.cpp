// The Linux machine's block-storage drivers: their order, their production as a look-up reaches
// them, and the serials it keeps, over trees made by each test in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "IOKit/IOKit.h"
#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;

// What the tests compare of a disk: its BSD name and its serial, where absent (no serial was
// found) is kept apart from an empty text.
struct Drive {
  std::string name;
  std::optional<std::string> serial;
};

// Flattens a registry into its disks, in the order of its driver entries, which the order tests
// rely on. Name and serial are taken from each driver's parent, the device entry, and not from the
// driver.
std::vector<Drive> drives(Registry r) {
  // A registry starts with the first disk's entries alone, so the rest must be produced before the
  // drivers are gathered; otherwise later disks would not be in the list.
  r.whole();
  std::vector<Drive> out;
  for (const RegistryEntry* driver : ofClass(r, "IOBlockStorageDriver")) {
    const RegistryEntry& device = parentOf(r, *driver);
    std::optional<std::string> serial;
    if (const Value* c = property(device, "Device Characteristics"))
      for (const auto& [key, value] : c->entries)
        if (key == "Serial Number") serial = value.bytes;
    // A device without a name is listed under an empty one, so that it shows up in the comparison
    // instead of dropping out.
    out.push_back({bytesOf(device, "BSD Name", Value::Kind::String).value_or(""), serial});
  }
  return out;
}

std::vector<std::string> namesOf(const std::vector<Drive>& list) {
  std::vector<std::string> names;
  for (const Drive& d : list) names.push_back(d.name);
  return names;
}

using Names = std::vector<std::string>;

// Every case checks the whole list, so a disk too many fails as well as a wrong order. With "/" on
// 8:48 the root disk sdd leads, the other fixed disk sdc follows, then the removable sda and sdb
// by name. Where the root's disk cannot be told among several fixed ones, the list must be empty
// instead of a guess.
TEST(LinuxDiskOrder, RootDiskThenFixedByNameThenRemovable) {
  struct Case {
    const char* what;
    std::vector<Disk> disks;
    std::vector<std::tuple<std::string, std::string, std::string>> partitions;  // disk, partition, dev
    std::vector<std::pair<std::string, std::string>> virtuals;                  // name, dev
    std::vector<std::pair<std::string, std::string>> slaves;                    // virtual disk, partition link target
    // Absent leaves the tree without a mount table, which is another case than a root whose number
    // leads to no disk.
    std::optional<std::string> root;                                            // MAJ:MIN of "/"
    Names order;
  };
  const Case cases[] = {
      {"no mount table: of several fixed disks none, the first by name may be a data disk",
       {{"sdb", "8:16"}, {"sda", "8:0"}, {"nvme0n1", "259:0"}},
       {},
       {},
       {},
       std::nullopt,
       {}},
      {"no mount table: the one fixed disk, never a removable one",
       {{"sdb", "8:16", std::nullopt, true}, {"sda", "8:0"}},
       {},
       {},
       {},
       std::nullopt,
       {"sda"}},
      {"the root disk first, though its name sorts last",
       {{"sda", "8:0"}, {"vdz", "254:0"}, {"sdb", "8:16"}},
       {},
       {},
       {},
       "254:0",
       {"vdz", "sda", "sdb"}},
      {"a root on a partition leads to its disk",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb2", "8:18"}},
       {},
       {},
       "8:18",
       {"sdb", "sda"}},
      {"fixed disks before removable ones",
       {{"sda", "8:0", std::nullopt, true}, {"sdc", "8:32"}, {"sdd", "8:48"}, {"sdb", "8:16", std::nullopt, true}},
       {},
       {},
       {},
       "8:48",
       {"sdd", "sdc", "sda", "sdb"}},
      {"a removable root disk still leads",
       {{"sda", "8:0"}, {"sdb", "8:16", std::nullopt, true}},
       {},
       {},
       {},
       "8:16",
       {"sdb", "sda"}},
      {"a root on device-mapper leads through its slaves to the disk below",
       {{"sda", "8:0"}, {"sdb", "8:16"}},
       {{"sdb", "sdb2", "8:18"}},
       {{"dm-0", "253:0"}},
       {{"dm-0", "sdb2"}},
       "253:0",
       {"sdb", "sda"}},
      {"a root on a virtual disk over nothing physical: no disk is the root's",
       {{"sdb", "8:16"}, {"sda", "8:0"}},
       {},
       {{"zram0", "252:0"}},
       {},
       "252:0",
       {}},
      {"a root whose device is unknown here (an overlay's 0:N): no disk is the root's",
       {{"sdb", "8:16"}, {"sda", "8:0"}},
       {},
       {},
       {},
       "0:27",
       {}},
      {"virtual disks are not listed",
       {{"vda", "254:0"}},
       {},
       {{"loop0", "7:0"}, {"dm-0", "253:0"}, {"zram0", "252:0"}},
       {},
       std::nullopt,
       {"vda"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    // Disks are added in the order of the case, often not sorted, so a right result cannot come
    // from the order in which they were made.
    for (const Disk& d : c.disks) addDisk(tree, d);
    for (const auto& [disk, part, dev] : c.partitions) addPartition(tree, disk, part, dev);
    for (const auto& [name, dev] : c.virtuals) addVirtualDisk(tree, name, dev);
    for (const auto& [dm, part] : c.slaves) {
      // The disk's name is the first three characters of the partition's, "sdb2" giving "sdb". A
      // case with slaves must therefore keep to disk names of three letters.
      std::string disk = part.substr(0, 3);
      // Four steps up from dm-0/slaves lead to /sys/devices, and from there down to the
      // partition's folder inside its disk's.
      tree.link("/sys/devices/virtual/block/" + dm + "/slaves/" + part,
                "../../../../pci0000:00/0000:00:1f.2/host0/block/" + disk + "/" + part);
    }
    if (c.root) rootOn(tree, *c.root);
    // The temporary machine lives until the end of the full expression, so it is still there while
    // drives() produces the remaining entries.
    EXPECT_EQ(namesOf(drives(LinuxMachine(tree.root()).registry("IOBlockStorageDriver"))), c.order);
  }
}

// An NVMe disk's folder lies in its controller's, not in a "block" folder: a root on the whole
// disk, or on one of its partitions, still leads to it.
TEST(LinuxDiskOrder, ARootOnAnNvmeDiskLeadsToIt) {
  for (const char* rootDev : {"259:0", "259:1"}) {
    SCOPED_TRACE(rootDev);
    Tree tree;
    addDisk(tree, {"hda", "3:0"});  // sorts before it by name
    // Laid out by hand because the parent folder has to be the controller nvme0, where the other
    // trees have "block".
    const std::string dir = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    tree.file(dir + "/dev", "259:0\n");
    tree.file(dir + "/removable", "0\n");
    tree.folder("/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/device");
    // Two steps up from the disk's folder is nvme/, so the link ends at the controller's folder.
    tree.link(dir + "/device", "../../nvme0");
    tree.link("/sys/block/nvme0n1", "../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
    tree.link("/sys/dev/block/259:0", "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1");
    // The partition's folder lies in the disk's own, so the parent of the target of 259:1 is
    // nvme0n1.
    tree.file(dir + "/nvme0n1p1/partition", "1\n");
    tree.link("/sys/dev/block/259:1",
              "../../devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1/nvme0n1p1");
    rootOn(tree, rootDev);
    // By name alone hda would lead, and with no root found two fixed disks would give an empty
    // list. Only a root traced to the NVMe disk gives this order.
    EXPECT_EQ(namesOf(drives(LinuxMachine(tree.root()).registry("IOBlockStorageDriver"))), (Names{"nvme0n1", "hda"}));
  }
}

using LinuxDiskQueries = TreeQueryTest;

using kvxtest::take;
using kvxtest::Text;

TEST_F(LinuxDiskQueries, ASecondDiskOrAUsbStickDoesNotChangeTheDiskSerial) {
  Tree tree;
  addDisk(tree, {"sdb", "8:16", "BOOT-SERIAL"});
  addPartition(tree, "sdb", "sdb1", "8:17");
  rootOn(tree, "8:17");
  // Builds a machine anew at each call, so nothing remembered from an earlier tree can hide a
  // change of answer. The result is taken before the usual machine is put back and `m` ends.
  auto serial = [&] {
    LinuxMachine m(tree.root());  // a machine as a new process would see it
    kvx::platform::setMachine(&m);
    auto s = take(HardDiscSerial());
    kvx::platform::setMachine(&*fake);
    return s;
  };
  const Text boot{"BOOT-SERIAL", kTagUTF8, true};
  EXPECT_EQ(serial(), boot);
  addDisk(tree, {"sda", "8:0", "USB-STICK", true});  // sorts first, removable
  EXPECT_EQ(serial(), boot);
  addDisk(tree, {"nvme0n1", "259:0", "SECOND-DISK"});  // sorts first, fixed
  EXPECT_EQ(serial(), boot);
}

// The root disk's udev record is the disk's own, whether "/" is the whole disk or a partition of
// it (whose record is another).
TEST_F(LinuxDiskQueries, TheRootDiskIsReadByItsOwnNumber) {
  for (const char* rootDev : {"8:16", "8:17"}) {
    SCOPED_TRACE(rootDev);
    Tree tree;
    // Sorts before the root disk and has a serial of its own, so "OTHER" would show that the root
    // was not followed.
    addDisk(tree, {"sda", "8:0", "OTHER"});
    // Without a serial attribute, sdb can get its serial only from a udev record.
    addDisk(tree, {"sdb", "8:16"});
    addPartition(tree, "sdb", "sdb1", "8:17");
    tree.file("/run/udev/data/b8:16", "E:ID_SERIAL_SHORT=DISK\n");
    // Taking the number of "/" as it stands would read this record when the root is 8:17; the
    // number has to be led back to the disk's 8:16 first.
    tree.file("/run/udev/data/b8:17", "E:ID_SERIAL_SHORT=PARTITION\n");
    rootOn(tree, rootDev);
    LinuxMachine m(tree.root());
    kvx::platform::setMachine(&m);
    EXPECT_EQ(take(HardDiscSerial()), (Text{"DISK", kTagUTF8, true}));
    EXPECT_EQ(take(HardDiscSerial()), (Text{"DISK", kTagUTF8, true})) << "kept";
    kvx::platform::setMachine(&*fake);
  }
}

// The search goes on past disks without a serial, in list order: sda has none, sdb only blanks, so
// sdc answers.
TEST_F(LinuxDiskQueries, TheFirstDiskWithASerialAnswersAfterOnesWithout) {
  Tree tree;
  addDisk(tree, {"sda", "8:0"});
  rootOn(tree, "8:0");
  // A serial of blanks alone counts as none.
  addDisk(tree, {"sdb", "8:16", "  "});
  addDisk(tree, {"sdc", "8:32", "THIRD"});
  // Shows that the search ends at the first serial found and does not run on to the last.
  addDisk(tree, {"sdd", "8:48", "FOURTH"});
  LinuxMachine m(tree.root());
  kvx::platform::setMachine(&m);
  EXPECT_EQ(take(HardDiscSerial()), (Text{"THIRD", kTagUTF8, true}));
}

// A disk's entries, and so its files, are read only when a look-up reaches it: a change to the
// second disk made after the first was taken shows in the second.
TEST_F(LinuxDiskQueries, DisksAreReadOnlyWhenALookUpReachesThem) {
  Tree tree;
  addDisk(tree, {"sda", "8:0", "FIRST"});
  addDisk(tree, {"sdb", "8:16", "BEFORE"});
  // Needed for both disks to be listed: with no known root, two fixed disks would give none.
  rootOn(tree, "8:0");
  LinuxMachine m(tree.root());

  Registry r = m.registry("IOBlockStorageDriver");
  EXPECT_EQ(r.entries.size(), 2u);  // the first disk's device and driver alone
  // Index 1 is the second of the two entries already there, so reaching it must not produce the
  // next disk.
  ASSERT_TRUE(r.reach(1));
  EXPECT_EQ(r.entries.size(), 2u);

  kvx::platform::setMachine(&m);
  io_iterator_t it = 0;
  // The call consumes the matching dictionary, so it is not released here.
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("IOBlockStorageDriver"), &it), 0);
  io_object_t first = IOIteratorNext(it);
  ASSERT_NE(first, 0u);
  // Has to stand between the two calls of IOIteratorNext. An iterator that read ahead would
  // already hold "BEFORE" for the second disk.
  tree.file("/sys/devices/pci0000:00/0000:00:1f.2/host0/block/sdb/serial", "AFTER\n");
  io_object_t second = IOIteratorNext(it);
  ASSERT_NE(second, 0u);
  io_registry_entry_t device = 0;
  // The iterator yields drivers, while the serial is a property of the device above.
  ASSERT_EQ(IORegistryEntryGetParentEntry(second, "IOService", &device), 0);
  CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, "Device Characteristics", kCFStringEncodingUTF8);
  CFTypeRef characteristics = IORegistryEntryCreateCFProperty(device, name, kCFAllocatorDefault, 0);
  ASSERT_NE(characteristics, nullptr);
  // Borrowed from the dictionary and not owned, so the text is copied out before `characteristics`
  // is released.
  CFTypeRef serial = CFDictionaryGetValue(static_cast<CFDictionaryRef>(characteristics), CFSTR("Serial Number"));
  char text[32] = {};
  ASSERT_TRUE(CFStringGetCString(static_cast<CFStringRef>(serial), text, sizeof text, kCFStringEncodingUTF8));
  EXPECT_STREQ(text, "AFTER");
  // Two disks, two drivers: zero marks the end of the iteration.
  EXPECT_EQ(IOIteratorNext(it), 0u);
  CFRelease(characteristics);
  CFRelease(name);
  for (io_object_t o : {device, second, first, it}) IOObjectRelease(o);
}

// The steps of a case build on each other, over one tree and one machine. With diskseq 7, "ONE" is
// read and survives the change of the attribute to "TWO"; diskseq 8 makes the machine read again
// and find "TWO". The udev record then replaces it though diskseq is still 8, so a kept serial
// also depends on whether such a record has appeared.
TEST(LinuxDiskSerials, KeptWhileTheMediumStaysTheSame) {
  const std::string attr = "/sys/devices/pci0000:00/0000:00:1f.2/host0/block/sda/";
  struct Step {
    const char* what;
    std::optional<std::string> serial;   // written to the disk's serial attribute, if any
    std::optional<std::string> diskseq;  // written to diskseq, if any
    std::optional<std::string> udev;     // a udev record written, if any
    std::string expected;
  };
  struct Case {
    const char* what;
    std::optional<std::string> diskseq;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"with diskseq",
       "7",
       {{"first read", std::nullopt, std::nullopt, std::nullopt, "ONE"},
        {"same medium: the kept serial", "TWO", std::nullopt, std::nullopt, "ONE"},
        {"a new medium: read again", std::nullopt, "8", std::nullopt, "TWO"},
        {"a udev record that appeared meanwhile is read", std::nullopt, std::nullopt, "E:ID_SERIAL_SHORT=UDEV\n",
         "UDEV"}}},
      {"without diskseq nothing is kept",
       std::nullopt,
       {{"first read", std::nullopt, std::nullopt, std::nullopt, "ONE"},
        {"read again", "TWO", std::nullopt, std::nullopt, "TWO"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    addDisk(tree, {"sda", "8:0", "ONE", false, c.diskseq});
    // Kept serials belong to the machine object, so it must outlive all steps of its case.
    LinuxMachine m(tree.root());
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.what);
      if (s.serial) tree.file(attr + "serial", *s.serial + "\n");
      if (s.diskseq) tree.file(attr + "diskseq", *s.diskseq + "\n");
      // Written as given, since the record brings its own newline, unlike the attributes above.
      if (s.udev) tree.file("/run/udev/data/b8:0", *s.udev);
      std::vector<Drive> list = drives(m.registry("IOBlockStorageDriver"));
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].serial, s.expected);
    }
    // A fresh machine object reads the tree anew.
    EXPECT_EQ(drives(LinuxMachine(tree.root()).registry("IOBlockStorageDriver"))[0].serial, c.steps.back().expected);
  }
}

TEST(LinuxDiskSerials, OnlyASerialThatWasReadIsKept) {
  // The disk's medium stays the same throughout: only a serial that was read may be kept.
  const std::string attr = "/sys/devices/pci0000:00/0000:00:1f.2/host0/block/sda/";
  struct Case {
    const char* what;
    std::optional<std::string> udevAtFirst;  // the udev record at the first look-up, if any
    // Changes the tree between the two look-ups so that a serial can be found.
    std::function<void(const Tree&)> appears;
    std::string expected;
  };
  // The lambdas hold `attr` by reference, so it has to be declared before the cases and outlive
  // them.
  const Case cases[] = {
      {"udev's record gains the serial once udev has seen the disk", "E:ID_PATH=pci-0000:00:1f.2\n",
       [&](const Tree& t) { t.file("/run/udev/data/b8:0", "E:ID_PATH=pci-0000:00:1f.2\nE:ID_SERIAL_SHORT=LATE\n"); },
       "LATE"},
      {"the kernel's attribute appears", std::nullopt, [&](const Tree& t) { t.file(attr + "serial", "LATER\n"); },
       "LATER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    // The diskseq is set and never changed, so a machine that kept "no serial" from the first
    // look-up would still answer that at the second.
    addDisk(tree, {"sda", "8:0", std::nullopt, false, "7"});
    if (c.udevAtFirst) tree.file("/run/udev/data/b8:0", *c.udevAtFirst);
    LinuxMachine m(tree.root());
    std::vector<Drive> first = drives(m.registry("IOBlockStorageDriver"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].serial, std::nullopt);
    c.appears(tree);
    std::vector<Drive> next = drives(m.registry("IOBlockStorageDriver"));
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].serial, c.expected) << "the serial that appeared is seen at the next look-up";
    // And that one is kept while the medium stays.
    tree.file(attr + "serial", "CHANGED\n");
    // Changed only where udev gave the serial. In the other case a record would be a new one,
    // which is read even though the medium is the same, and would not test the keeping.
    if (c.udevAtFirst) tree.file("/run/udev/data/b8:0", "E:ID_SERIAL_SHORT=CHANGED\n");
    EXPECT_EQ(drives(m.registry("IOBlockStorageDriver"))[0].serial, c.expected);
  }
}

// A failed read must not be remembered as a disk without a serial. The diskseq stays 7 throughout,
// so only a fresh read by `m` can bring "ONE" after the starved look-up.
TEST(LinuxDiskSerials, ASerialUnreadableForWantOfDescriptorsIsReadOnceThereAreSome) {
  Tree tree;
  addDisk(tree, {"sda", "8:0", "ONE", false, "7"});
  LinuxMachine m(tree.root());
  // Another machine object reads the tree first, so that a sanitizer has seen every type it
  // checks before no descriptor is free (its check needs one); `m` has read nothing yet.
  ASSERT_EQ(drives(LinuxMachine(tree.root()).registry("IOBlockStorageDriver")).size(), 1u);
  // Declared outside the block so that the result can be checked after descriptors are free again.
  std::vector<Drive> starved;
  {
    // Holds the descriptors until the block ends; the later look-up must come after that.
    NoDescriptorFree none;
    ASSERT_TRUE(none.full());
    starved = drives(m.registry("IOBlockStorageDriver"));
  }
  // Accepts an empty list as well as disks without a serial: with nothing readable, the sole
  // demand is that no serial is made up.
  for (const Drive& d : starved) EXPECT_EQ(d.serial, std::nullopt) << "nothing could be read";
  std::vector<Drive> later = drives(m.registry("IOBlockStorageDriver"));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].serial, "ONE");
}

// Eight threads share one machine and its kept serials, each asking 100 times. Disk i is "sd" plus
// a letter, number 8:16i and serial "S" plus i, so the root 8:48 is i = 3: sdd with "S3". The one
// removable disk, i = 2, is sdc and comes last.
TEST(LinuxDiskSerials, ManyThreadsAgree) {
  Tree tree;
  for (int i = 0; i < 6; ++i)
    addDisk(tree, {std::string("sd") + char('a' + i), "8:" + std::to_string(16 * i), "S" + std::to_string(i), i == 2,
                   std::to_string(i + 1)});
  rootOn(tree, "8:48");
  LinuxMachine m(tree.root());
  const Names expected{"sdd", "sda", "sdb", "sde", "sdf", "sdc"};
  // Threads only count their failures here; the single check follows once all have been joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // Odd rounds name the driver class and even ones do not. Both must give the same disks,
        // since drives() picks out the drivers itself.
        std::vector<Drive> list = drives(m.registry(i % 2 ? "IOBlockStorageDriver" : ""));
        // The names are compared first, so list[0] is read only when the list is known to have its
        // six disks.
        if (namesOf(list) != expected || list[0].serial != "S3") ++wrong;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// On this machine: the disks listed are those of /sys/block on a device, and the one holding "/"
// leads when it is one of them.
TEST(LinuxDiskOrder, OnThisMachine) {
  namespace fs = std::filesystem;
  Names onDevice;
  // With an error code the walk does not throw: where /sys/block cannot be opened, the loop ends
  // at once and no disk is expected.
  std::error_code ec;
  for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec))
    if (fs::exists(it->path() / "device")) onDevice.push_back(it->path().filename().string());
  std::sort(onDevice.begin(), onDevice.end());
  Names listed = namesOf(drives(LinuxMachine().registry("IOBlockStorageDriver")));
  // A sorted copy serves the comparison, because directory order is arbitrary, while `listed`
  // keeps its own order for the check of the first disk.
  Names sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, onDevice);
  struct stat st {};
  ASSERT_EQ(::stat("/", &st), 0);
  fs::path dev = "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  // Follows the link to the real folder and fails where the number has none, as for an overlay's
  // root; the rest is then skipped.
  fs::path target = fs::canonical(dev, ec);
  if (ec) GTEST_SKIP() << "the root file system is on no block device here";
  // A partition's folder lies in its disk's, so the parent names the disk: for .../sda/sda1 this
  // gives "sda".
  std::string disk =
      fs::exists(target / "partition") ? target.parent_path().filename().string() : target.filename().string();
  // Also guards front() below: once the disk has been found, the list cannot be empty.
  if (std::find(listed.begin(), listed.end(), disk) == listed.end()) GTEST_SKIP() << "the root disk is virtual";
  EXPECT_EQ(listed.front(), disk);
}

}  // namespace
