// The block-storage part of the registry: one device and driver per physical disk of /sys/block,
// produced one disk at a time as a look-up reaches them, in this order: the disk that holds the
// root file system, then the other fixed disks by name, then the removable ones by name. So the
// first disk stays the same when a second disk or a USB stick is added. The root's disk is found
// in root_disk.cpp; where it cannot be, only a machine's one fixed disk is listed (see DiskWalk).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "machine/linux/registry_parts.h"
#include "machine/linux/root_disk.h"
#include "machine/linux/text.h"

namespace kvx::platform {

namespace {

using blockdev::physicalEntry;
using blockdev::RootDisk;
using blockdev::rootDisk;

// The physical disks of /sys/block, sorted by name: one scan of the folder.
std::vector<std::string> physicalDisks(const LinuxMachine& m) {
  std::vector<std::string> names;
  Folder folder(m, "/sys/block");
  while (const char* name = folder.next())
    if (physicalEntry(folder.fd(), name)) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

bool udevRecordExists(const LinuxMachine& m, const std::string& dev) {
  struct stat st {};
  return !dev.empty() && ::stat(m.path("/run/udev/data/b" + dev).c_str(), &st) == 0;
}

// A disk's serial number: udev's, else the kernel's (virtio and NVMe attributes, SCSI page 0x80).
// `knownDev` is the disk's MAJ:MIN where the caller has it already.
std::optional<std::string> readSerial(const LinuxMachine& m, const std::string& disk,
                                      const std::optional<std::string>& knownDev, RegistryCaches::Serial& seen) {
  if (auto dev = knownDev ? knownDev : attribute(m, disk + "/dev")) {
    seen.dev = *dev;
    bool absent = false;
    if (auto udev = m.read("/run/udev/data/b" + *dev, bounds::kConfiguration, &absent)) {
      seen.udevRecord = true;
      constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
      for (std::string_view line : lines(*udev)) {
        if (line.substr(0, kKey.size()) == kKey) {
          std::string_view serial = trimmed(line.substr(kKey.size()));
          if (!serial.empty()) {
            seen.source = "/run/udev/data/b" + *dev + " (ID_SERIAL_SHORT)";
            return std::string(serial);
          }
        }
      }
    } else {
      // A record that the failed open found missing needs no second look; one that failed for
      // another reason (no descriptor free, not a regular file) is looked at.
      seen.udevRecord = !absent && udevRecordExists(m, *dev);
    }
  }
  for (const char* name : {"/serial", "/device/serial"}) {
    if (auto text = attribute(m, disk + name)) {
      std::string_view serial = trimmed(*text, std::string_view(" \t\r\n\0", 5));
      if (!serial.empty()) {
        seen.source = disk + name;
        return std::string(serial);
      }
    }
  }
  // Unit serial number page: a four-byte header whose last two bytes give the serial's length.
  if (auto page = m.read(disk + "/device/vpd_pg80", bounds::kBinaryAttribute); page && page->size() > 4) {
    size_t length = (static_cast<unsigned char>((*page)[2]) << 8) | static_cast<unsigned char>((*page)[3]);
    std::string_view serial = trimmed(std::string_view(*page).substr(4, length), std::string_view(" \t\r\n\0", 5));
    if (!serial.empty()) {
      seen.source = disk + "/device/vpd_pg80";
      return std::string(serial);
    }
  }
  return std::nullopt;
}

// The serial, kept while the disk's medium (its `diskseq`) stays the same. Only a serial that
// was read is kept: a disk without one yet (udev may not have seen it at start-up, or no
// descriptor was free) is read again at the next look-up. A kept answer is read again if a udev
// record has appeared since.
std::optional<std::string> diskSerial(const LinuxMachine& m, const std::string& name,
                                      const std::optional<std::string>& knownDev, std::string* source = nullptr) {
  const std::string disk = "/sys/block/" + name;
  auto seq = attribute(m, disk + "/diskseq");
  RegistryCaches& caches = m.registryCaches();
  if (seq) {
    std::optional<RegistryCaches::Serial> kept;
    {
      std::lock_guard<std::mutex> g(caches.serialLock);
      auto it = caches.serials.find(name);
      if (it != caches.serials.end() && it->second.diskseq == *seq) kept = it->second;
    }
    if (kept && (kept->udevRecord || !udevRecordExists(m, kept->dev))) {
      if (source) *source = kept->source;
      return kept->serial;
    }
  }
  RegistryCaches::Serial fresh;
  fresh.serial = readSerial(m, disk, knownDev, fresh);
  if (source) *source = fresh.source;
  if (seq && fresh.serial) {
    fresh.diskseq = *seq;
    std::lock_guard<std::mutex> g(caches.serialLock);
    // When full, a disk not kept yet is read at each look-up; what is kept stays, so the cost of
    // a look-up grows with the disks it reads and never jumps for all of them at once.
    auto it = caches.serials.find(name);
    if (it != caches.serials.end()) it->second = fresh;
    else if (caches.serials.size() < RegistryCaches::kMaxSerials) caches.serials.emplace(name, fresh);
  }
  return fresh.serial;
}

// Where a look-up has got to among the disks.
struct DiskWalk {
  explicit DiskWalk(const LinuxMachine& machine) : m(machine) {}
  LinuxMachine m;  // a copy, sharing the machine's caches
  bool started = false;
  std::vector<std::string> disks;
  std::optional<std::string> root;
  std::optional<std::string> rootDev;  // the root disk's MAJ:MIN, where "/" is the whole disk
  bool rootGiven = false;
  size_t next = 0;
  std::vector<std::string> removable;
  size_t nextRemovable = 0;

  std::optional<std::string> nextDisk() {
    // The root disk needs no scan of /sys/block: a look-up that stops there reads no other disk.
    if (!rootGiven) {
      rootGiven = true;
      if (std::optional<RootDisk> found = rootDisk(m)) {
        root = found->name;
        rootDev = found->dev;
        return root;
      }
    }
    if (!started) {
      started = true;
      disks = physicalDisks(m);
      // Where the root's disk cannot be known (an overlay or a tmpfs at "/", a sandbox without
      // the mount table), the machine's only fixed disk stands for it. Of several, none is taken:
      // the first by name may be a data disk, whose serial is no more the machine's than the
      // others'; and a removable disk never is.
      if (!root) {
        std::vector<std::string> fixed;
        for (const std::string& name : disks)
          if (attribute(m, "/sys/block/" + name + "/removable") != std::optional<std::string>("1"))
            fixed.push_back(name);
        disks = fixed.size() == 1 ? fixed : std::vector<std::string>();
        return disks.empty() ? std::nullopt : std::optional<std::string>(disks[next++]);
      }
    }
    if (!root) return std::nullopt;
    while (next < disks.size()) {
      const std::string& name = disks[next++];
      if (name == root) continue;
      if (attribute(m, "/sys/block/" + name + "/removable") == std::optional<std::string>("1")) {
        removable.push_back(name);
        continue;
      }
      return name;
    }
    if (nextRemovable < removable.size()) return removable[nextRemovable++];
    return std::nullopt;
  }
};

}  // namespace

DiskTrail diskTrail(const LinuxMachine& m) {
  DiskTrail trail;
  DiskWalk walk(m);
  while (std::optional<std::string> name = walk.nextDisk()) {
    if (!trail.root) trail.root = walk.root;
    std::string source;
    if (diskSerial(walk.m, *name, *name == walk.root ? walk.rootDev : std::nullopt, &source)) {
      trail.answer = DiskAnswer{*name, source};
      break;
    }
  }
  if (!trail.root) trail.root = walk.root;
  return trail;
}

std::function<bool(Registry&)> blockStorageProducer(const LinuxMachine& m) {
  auto walk = std::make_shared<DiskWalk>(m);
  return [walk](Registry& r) {
    std::optional<std::string> name = walk->nextDisk();
    if (!name) return false;
    RegistryEntry device;
    device.className = "IOBlockStorageDevice";
    device.properties.emplace_back("BSD Name", Value::string(*name));
    if (auto serial = diskSerial(walk->m, *name, *name == walk->root ? walk->rootDev : std::nullopt))
      device.properties.emplace_back("Device Characteristics",
                                     Value::dictionary({{"Serial Number", Value::string(*serial)}}));
    int parent = r.add(std::move(device));
    RegistryEntry driver;
    driver.className = "IOBlockStorageDriver";
    driver.parent = parent;
    r.add(std::move(driver));
    return true;
  };
}

}  // namespace kvx::platform
