// The machine's network interfaces, as the Ethernet part of the registry needs them: from one
// netlink dump on the running machine, or from /sys/class/net (a test's tree, or where netlink
// cannot be had).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "machine/linux/linux_machine.h"

namespace kvx::platform {

// A physical Ethernet interface (one on a device, of hardware type Ethernet).
struct NetLink {
  std::string name;
  long index = 0;
  std::optional<std::string> address;  // the raw hardware address, as long as it is
  bool usb = false;                    // its device sits on USB, on a port that is not fixed
};

struct LinkList {
  // Whether the interfaces could be read at all; when not, the registry has no Ethernet.
  bool readable = false;
  std::vector<NetLink> links;
};

// The physical Ethernet interfaces, in no particular order. From netlink: nullopt when no netlink
// socket can be had (the caller may then read sysfs); a list that is not readable when the dump
// failed, timed out or went past `bound` bytes.
std::optional<LinkList> netlinkLinks(const LinuxMachine& m, size_t bound);
LinkList sysfsLinks(const LinuxMachine& m);
// Netlink on the running machine when a socket can be had; sysfs otherwise.
LinkList physicalEthernetLinks(const LinuxMachine& m);

// Whether an interface is wireless (sysfs: a `wireless` folder or a `phy80211` link).
bool wireless(const LinuxMachine& m, const std::string& name);

}  // namespace kvx::platform
