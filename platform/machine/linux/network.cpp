// The Ethernet part of the registry: one controller and interface per physical Ethernet
// interface, in interface-index order, one of them marked primary.
#include <algorithm>

#include "machine/linux/network_links.h"
#include "machine/linux/registry_parts.h"

namespace kvx::platform {

namespace {

// The primary interface is the built-in one, chosen among the interfaces whose address is six
// bytes: wired ones not on USB come first, then built-in wireless ones, then USB ones (wired
// before wireless); a USB device on a port the hub reports as fixed is built in. The lowest
// interface index decides within a group. Whether an interface is
// wireless is asked only where it decides. `links` is in index order.
const NetLink* primaryOf(const LinuxMachine& m, const std::vector<NetLink>& links) {
  for (bool usb : {false, true}) {
    std::vector<const NetLink*> group;
    for (const NetLink& link : links)
      if (link.usb == usb && link.address && link.address->size() == 6) group.push_back(&link);
    if (group.size() == 1) return group.front();  // alone in its group: wireless or not, it leads
    for (const NetLink* link : group)
      if (!wireless(m, link->name)) return link;
    if (!group.empty()) return group.front();
  }
  return nullptr;
}

}  // namespace

void addEthernet(const LinuxMachine& m, Registry& r) {
  LinkList list = physicalEthernetLinks(m);
  if (!list.readable) return;
  std::vector<NetLink>& links = list.links;
  std::sort(links.begin(), links.end(), [](const NetLink& a, const NetLink& b) { return a.index < b.index; });
  const NetLink* primary = primaryOf(m, links);
  for (const NetLink& link : links) {
    RegistryEntry controller;
    controller.className = "IOEthernetController";
    if (link.address && link.address->size() == 6)
      controller.properties.emplace_back("IOMACAddress", Value::data(*link.address));
    int parent = r.add(std::move(controller));
    RegistryEntry interface;
    interface.className = "IOEthernetInterface";
    interface.parent = parent;
    interface.properties.emplace_back("BSD Name", Value::string(link.name));
    interface.properties.emplace_back("IOPrimaryInterface", Value::boolean_(&link == primary));
    r.add(std::move(interface));
  }
}

}  // namespace kvx::platform
