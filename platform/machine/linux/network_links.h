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

// The physical Ethernet interfaces, in no particular order. From netlink: the whole dump, read as
// it streams, keeping the physical Ethernet links alone; nullopt when libmnl cannot be loaded, no
// netlink socket can be had, the dump failed or stalled, or it holds more than `keptBound`
// physical links.
std::optional<LinkList> netlinkLinks(const LinuxMachine& m, size_t keptBound = bounds::kKeptLinks);
LinkList sysfsLinks(const LinuxMachine& m);
// Netlink on the running machine; sysfs where no dump can be had or read.
LinkList physicalEthernetLinks(const LinuxMachine& m, size_t keptBound = bounds::kKeptLinks);

// What a netlink dump says of an interface, as far as it tells a physical one.
struct LinkReport {
  std::string name;
  long index = 0;
  std::optional<std::string> address;
  bool kind = false;                // it has a link kind (IFLA_INFO_KIND): veth, bridge, macvlan...
  bool parent = false;              // the kernel named its device (IFLA_PARENT_DEV_NAME)
  bool kernelNamesParents = false;  // the dump named some interface's device (Linux 5.16 and later)
};
// Whether the interface is physical: netlink says so (its device named, no link kind), or, from a
// kernel that names no devices, sysfs's entry of the name is provably the same interface (on a
// device, with the same index and address).
bool physicalLink(const LinuxMachine& m, const LinkReport& link);

// Whether an interface is wireless (sysfs: a `wireless` folder or a `phy80211` link).
bool wireless(const LinuxMachine& m, const std::string& name);

}  // namespace kvx::platform
