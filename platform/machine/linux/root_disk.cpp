// The disk that holds the root file system. On the running machine, the device of "/" (stat); in
// a test's tree, the MAJ:MIN of the mount at "/" in the tree's /proc/self/mountinfo. Either leads
// through /sys/dev/block/MAJ:MIN to the disk, or to a partition whose folder lies in its disk's; a
// number that names no disk (btrfs gives each subvolume its own) leads through the source of the
// mount at "/" in the mount table; a container's overlay leads to its host's root disk through the
// files its engine binds in from the host's "/". A root on a virtual disk leads on to the disk
// below: device-mapper and md through the first of their `slaves`, a loop device through the disk
// that holds its backing file.
#include "machine/linux/root_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "machine/linux/text.h"

namespace kvx::platform::blockdev {

std::optional<std::string> linkTarget(int dirfd, const char* name) {
  char target[4096];
  ssize_t n = ::readlinkat(dirfd, name, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

// Whether an entry of /sys/block (`path`, relative to `dirfd`) is a physical disk. The kernel's
// entries are links into the device tree, and those of virtual disks lead into its "virtual"
// branch; an entry that is a folder (as in a test's tree) is physical when it holds a `device`
// link that leads somewhere.
bool physicalEntry(int dirfd, const std::string& path) {
  if (auto target = linkTarget(dirfd, path.c_str())) return target->find("/devices/virtual/") == std::string::npos;
  struct stat st {};
  return ::fstatat(dirfd, (path + "/device").c_str(), &st, 0) == 0;
}

// The disk that a /sys/dev/block link or a `slaves` entry leads to: the last folder of its target
// when /sys/block names it (a whole disk, wherever its folder lies: NVMe disks sit in their
// controller's), else the folder before it (a partition lies in its disk's folder).
std::optional<std::string> diskOfTarget(const LinuxMachine& m, std::string_view target) {
  while (!target.empty() && target.back() == '/') target.remove_suffix(1);
  size_t slash = target.rfind('/');
  std::string_view last = target.substr(slash == std::string_view::npos ? 0 : slash + 1);
  if (slash == std::string_view::npos || last.empty()) return std::nullopt;
  struct stat st {};
  if (last != "." && last != ".." && ::lstat(m.path("/sys/block/" + std::string(last)).c_str(), &st) == 0)
    return std::string(last);
  std::string_view before = target.substr(0, slash);
  size_t slash2 = before.rfind('/');
  return std::string(before.substr(slash2 == std::string_view::npos ? 0 : slash2 + 1));
}

bool safeName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

namespace {

// A line of /proc/self/mountinfo:
// "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [TAGS] - TYPE SOURCE ...".
struct Mount {
  std::string dev, root, point, type, source, options;
};

// A mount table's field with its escapes undone (a blank is written \040).
std::string unescaped(std::string_view field) {
  std::string out;
  auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

std::vector<Mount> mountTable(const LinuxMachine& m) {
  std::vector<Mount> mounts;
  auto table = m.read("/proc/self/mountinfo", bounds::kMountTable);
  if (!table) return mounts;
  for (std::string_view line : lines(*table)) {
    std::vector<std::string_view> fields;
    while (!line.empty()) {
      size_t end = line.find(' ');
      fields.push_back(line.substr(0, end));
      line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    }
    if (fields.size() < 5) continue;
    Mount mount{std::string(fields[2]), unescaped(fields[3]), unescaped(fields[4]), {}, {}, {}};
    auto dash = std::find(fields.begin() + 5, fields.end(), std::string_view("-"));
    if (fields.end() - dash >= 3) {
      mount.type = std::string(dash[1]);
      mount.source = unescaped(dash[2]);
      if (fields.end() - dash >= 4) mount.options = unescaped(dash[3]);
    }
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

// The mount in force at a path: the last of those with the longest mount point that holds it.
const Mount* mountHolding(const std::vector<Mount>& mounts, std::string_view path) {
  const Mount* found = nullptr;
  for (const Mount& mount : mounts) {
    std::string_view point(mount.point);
    bool holds = point == "/" || path == point ||
                 (path.substr(0, point.size()) == point && path.size() > point.size() && path[point.size()] == '/');
    if (holds && (!found || point.size() >= found->point.size())) found = &mount;
  }
  return found;
}

// The block device that a device number names (a whole disk of /sys/block, virtual or not), and
// the link of the number.
std::optional<std::string> diskOfNumber(const LinuxMachine& m, const std::string& dev, std::string* target = nullptr) {
  if (!safeName(dev)) return std::nullopt;
  auto link = linkTarget(AT_FDCWD, m.path("/sys/dev/block/" + dev).c_str());
  if (!link) return std::nullopt;
  if (target) *target = *link;
  return diskOfTarget(m, *link);
}

// The block device that a mount's source names: "/dev/nvme0n1p2", "/dev/mapper/root" (a link to
// the device's node, "../dm-0").
std::optional<std::string> diskOfSource(const LinuxMachine& m, const std::string& source) {
  if (source.substr(0, 5) != "/dev/") return std::nullopt;
  std::string node = m.resolvedPath(source);
  if (node.empty()) node = source;
  std::string name = node.substr(node.rfind('/') + 1);
  if (!safeName(name)) return std::nullopt;
  auto link = linkTarget(AT_FDCWD, m.path("/sys/class/block/" + name).c_str());
  if (!link) return std::nullopt;
  return diskOfTarget(m, *link);
}

// The block device that holds a mount: by its number, else by its source (btrfs gives each
// subvolume a number of its own that names no disk).
std::optional<std::string> diskOfMount(const LinuxMachine& m, const Mount& mount) {
  if (auto disk = diskOfNumber(m, mount.dev)) return disk;
  return diskOfSource(m, mount.source);
}

// The block device that holds a loop device's backing file.
std::optional<std::string> diskOfBackingFile(const LinuxMachine& m, const std::string& loop, std::vector<Mount>& mounts,
                                             bool& mountsRead) {
  std::optional<std::string> file = attribute(m, "/sys/block/" + loop + "/loop/backing_file");
  if (!file || file->empty() || (*file)[0] != '/') return std::nullopt;
  constexpr std::string_view kDeleted = " (deleted)";
  if (file->size() > kDeleted.size() && file->compare(file->size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
    file->resize(file->size() - kDeleted.size());
  if (m.real()) {
    struct stat st {};
    if (::stat(file->c_str(), &st) == 0)
      if (auto disk = diskOfNumber(m, std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev))))
        return disk;
  }
  if (!mountsRead) {
    mounts = mountTable(m);
    mountsRead = true;
  }
  const Mount* holding = mountHolding(mounts, *file);
  return holding ? diskOfMount(m, *holding) : std::nullopt;
}

// The first two folders of an absolute path ("/var/lib" of "/var/lib/docker/overlay2/x/diff"),
// with the slash after them; empty for a shorter path.
std::string leadingFolders(std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  size_t second = path.find('/', 1);
  size_t third = second == std::string_view::npos ? second : path.find('/', second + 1);
  if (second == std::string_view::npos || second == 1 || third == std::string_view::npos || third == second + 1)
    return {};
  return std::string(path.substr(0, third + 1));
}

// The disk of a container's host, for a container whose "/" is an overlay: its layers are folders
// of the host (upperdir=/var/lib/docker/overlay2/ID/diff), and the engine binds files of the host
// into the container (/etc/hosts from /var/lib/docker/containers/ID/hosts). A bind whose folder
// within its file system begins with the layers' first two folders comes from the file system
// mounted at the host's "/" (any other would hold them below its own mount point, so its paths
// would not begin so): its disk is the host's root disk.
std::optional<std::string> diskOfOverlayHost(const LinuxMachine& m, const std::vector<Mount>& mounts,
                                             const Mount& overlay) {
  size_t at = overlay.options.find("upperdir=");
  if (at == std::string::npos || (at > 0 && overlay.options[at - 1] != ',')) return std::nullopt;
  std::string_view upper = std::string_view(overlay.options).substr(at + 9);
  upper = upper.substr(0, upper.find(','));
  std::string lead = leadingFolders(upper);
  if (lead.empty()) return std::nullopt;
  for (const Mount& mount : mounts)
    if (&mount != &overlay && mount.root.compare(0, lead.size(), lead) == 0)
      if (std::optional<std::string> disk = diskOfNumber(m, mount.dev)) return disk;
  return std::nullopt;
}

}  // namespace

// The physical disk that holds the root file system, found without scanning /sys/block: the
// block device of "/" (its number; on the running machine stat's, in a test's tree the mount
// table's), else the one its mount's source names; then through virtual disks (device-mapper and
// md by their `slaves`, a loop device by the disk of its backing file) to the physical one.
// Nothing where "/" is on no disk (an overlay, a tmpfs).
std::optional<RootDisk> rootDisk(const LinuxMachine& m) {
  std::vector<Mount> mounts;
  bool mountsRead = false;
  std::optional<std::string> device;
  if (m.real()) {
    struct stat st {};
    if (::stat("/", &st) == 0) device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  } else {
    mounts = mountTable(m);
    mountsRead = true;
    if (const Mount* root = mountHolding(mounts, "/"); root && root->point == "/") device = root->dev;
  }
  std::string target;
  std::optional<std::string> disk = device ? diskOfNumber(m, *device, &target) : std::nullopt;
  if (disk && safeName(*disk)) {
    // "/" on a whole disk that /sys/block names (diskOfTarget found it there): the kernel's link
    // of the number leads into the device tree as /sys/block's own link does, so it already tells
    // a virtual disk from a physical one, and the number is the disk's own. Neither the disk's
    // link nor its `dev` is read again.
    std::string_view path(target);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    bool whole = path.substr(path.rfind('/') + 1) == *disk;
    if (whole && path.find("/devices/") != std::string_view::npos &&
        path.find("/devices/virtual/") == std::string_view::npos)
      return RootDisk{*disk, device};
  }
  if (!disk) {
    // A number that names no disk: the source of the mount at "/".
    if (!mountsRead) {
      mounts = mountTable(m);
      mountsRead = true;
    }
    const Mount* root = mountHolding(mounts, "/");
    if (root && root->point == "/") disk = diskOfSource(m, root->source);
    if (!disk && root && root->point == "/" && root->type == "overlay") disk = diskOfOverlayHost(m, mounts, *root);
  }
  // Through at most a few layers of virtual disks to the physical one below.
  for (int depth = 0; disk && safeName(*disk) && depth < 4; ++depth) {
    if (physicalEntry(AT_FDCWD, m.path("/sys/block/" + *disk))) return RootDisk{*disk, std::nullopt};
    Folder slaves(m, "/sys/block/" + *disk + "/slaves");
    std::optional<std::string> first;
    while (const char* name = slaves.next())
      if (!first || name < *first) first = std::string(name);
    if (!first) {
      disk = diskOfBackingFile(m, *disk, mounts, mountsRead);
      continue;
    }
    auto below = linkTarget(slaves.fd(), first->c_str());
    disk = below ? diskOfTarget(m, *below) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kvx::platform::blockdev
