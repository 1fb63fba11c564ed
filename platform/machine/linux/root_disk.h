// The disk that holds the root file system (root_disk.cpp), and the block devices' sysfs paths
// that the disk listing (disks.cpp) shares with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machine/linux/linux_machine.h"

namespace kvx::platform::blockdev {

// The target of a symbolic link (relative to `dirfd`); nullopt when it is none.
std::optional<std::string> linkTarget(int dirfd, const char* name);
// Whether an entry of /sys/block (`path`, relative to `dirfd`) is a physical disk.
bool physicalEntry(int dirfd, const std::string& path);
// The disk that a /sys/dev/block link or a `slaves` entry leads to.
std::optional<std::string> diskOfTarget(const LinuxMachine& m, std::string_view target);
// Whether a name is one folder's ("sda"), not a path.
bool safeName(const std::string& name);

// The disk that holds the root file system and, when "/" is that whole disk, its MAJ:MIN.
struct RootDisk {
  std::string name;
  std::optional<std::string> dev;
};
// The physical disk that holds the root file system; nullopt where none can be found.
std::optional<RootDisk> rootDisk(const LinuxMachine& m);

}  // namespace kvx::platform::blockdev
