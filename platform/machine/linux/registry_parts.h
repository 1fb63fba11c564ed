// The pieces from which the Linux machine builds its registry, one family per file:
// identity.cpp (the look-up and the platform expert: the firmware identity), disks.cpp (block
// storage), network.cpp (Ethernet) and network_links.cpp (where the network interfaces are read).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/linux/kept.h"
#include "machine/linux/linux_machine.h"

namespace kvx::platform {

struct RegistryCaches {
  // The firmware identity cannot change while the system runs: kept per machine object once a
  // reading was complete (not cut short for want of a descriptor or of memory).
  sysfacts::KeptFact<std::vector<std::pair<std::string, Value>>> identity;

  // A disk's serial, kept by disk name for as long as its `diskseq` (which changes with the
  // medium) stays the same. Bounded, by more disks than a machine has: when full, a disk not kept
  // yet is read at each look-up.
  struct Serial {
    std::string diskseq;
    std::string dev;          // MAJ:MIN, naming the disk's udev record
    bool udevRecord = false;  // whether that record existed when the serial was read
    std::optional<std::string> serial;
    std::string source;  // the file that gave the serial
  };
  static constexpr size_t kMaxSerials = 4096;
  std::mutex serialLock;
  std::map<std::string, Serial> serials;
};

// The platform expert device's properties.
std::vector<std::pair<std::string, Value>> platformIdentity(const LinuxMachine& m);

// The files that a reading of the platform expert's properties looked at, in order, and what each
// gave: for `kvx-sysinfo --explain`. Read afresh; nothing is kept.
struct IdentityFile {
  // Hidden: no sysfs is mounted here, so the firmware cannot be seen.
  enum Outcome { Answered, Placeholder, Unreadable, Absent, Hidden };
  std::string key;  // the property ("model", "IOPlatformUUID", "IOPlatformSerialNumber"); empty for all
  std::string file;
  Outcome outcome;
};
using IdentityTrail = std::vector<IdentityFile>;
IdentityTrail platformIdentityTrail(const LinuxMachine& m);

// Produces the block-storage devices and drivers one disk at a time, in registry order: each call
// appends the next disk's device and driver and answers true, or answers false when none is left.
std::function<bool(Registry&)> blockStorageProducer(const LinuxMachine& m);

// The disk whose serial HardDiscSerial answers (the first in registry order that reports one)
// and the file that gave it; and whether the root file system's disk could be known.
struct DiskAnswer {
  std::string disk, file;
};
struct DiskTrail {
  std::optional<DiskAnswer> answer;
  std::optional<std::string> root;  // the root file system's disk, where it can be known
};
DiskTrail diskTrail(const LinuxMachine& m);

// Appends the Ethernet controllers and interfaces.
void addEthernet(const LinuxMachine& m, Registry& r);

}  // namespace kvx::platform
