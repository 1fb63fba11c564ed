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
  };
  static constexpr size_t kMaxSerials = 4096;
  std::mutex serialLock;
  std::map<std::string, Serial> serials;
};

// The platform expert device's properties.
std::vector<std::pair<std::string, Value>> platformIdentity(const LinuxMachine& m);

// Produces the block-storage devices and drivers one disk at a time, in registry order: each call
// appends the next disk's device and driver and answers true, or answers false when none is left.
std::function<bool(Registry&)> blockStorageProducer(const LinuxMachine& m);

// Appends the Ethernet controllers and interfaces.
void addEthernet(const LinuxMachine& m, Registry& r);

}  // namespace kvx::platform
