// Which Ethernet interfaces are the machine's own: inside a container whose /sys is the host's,
// and on a laptop in its dock, over trees made by each test in a temporary folder.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "machine/linux/linux_machine.h"
#include "machine/linux/network_links.h"
#include "unit/linux_tree.h"

namespace {

using namespace linuxtree;
using kvx::platform::LinkReport;

// A container with a network of its own and the host's /sys bound in: sysfs's eth0 is the host's
// physical interface (index 2, its address); netlink's eth0 is the container's.
TEST(LinuxEthernetOrigin, AnInterfaceIsPhysicalOnlyWhereNetlinkSaysSoOrSysfsIsProvablyTheSame) {
  const std::string host = std::string("\x00\x1b\x63\x84\x45\xe6", 6);
  const std::string veth = std::string("\x02\x42\xac\x11\x00\x02", 6);
  struct Case {
    const char* what;
    LinkReport link;
    bool physical;
  };
  const Case cases[] = {
      {"a veth: it has a link kind", {"eth0", 2, veth, true, false, false}, false},
      {"a veth whose index matches the host's eth0: its address does not",
       {"eth0", 2, veth, false, false, false},
       false},
      {"the host's address under another index", {"eth0", 7, host, false, false, false}, false},
      {"no address: nothing to prove it by", {"eth0", 2, std::nullopt, false, false, false}, false},
      {"the same index and address: sysfs's entry is this interface", {"eth0", 2, host, false, false, false}, true},
      {"a device named by the kernel", {"eth0", 9, veth, false, true, true}, true},
      {"a device named, and a link kind (a macvlan over it)", {"eth0", 9, veth, true, true, true}, false},
      {"no device named by a kernel that names devices", {"eth0", 2, host, false, false, true}, false},
      {"a name sysfs does not have", {"eth9", 2, host, false, false, false}, false},
  };
  Tree tree;
  addNic(tree, {"eth0", 2});  // the host's: 00:1b:63:84:45:e6
  LinuxMachine m(tree.root());
  for (const Case& c : cases) EXPECT_EQ(kvx::platform::physicalLink(m, c.link), c.physical) << c.what;
}

// A USB Ethernet adapter at the end of a chain of USB devices, each hanging from a port of the
// kind given ("fixed", "removable"), the first from the root hub's port.
void usbChain(const Tree& tree, const std::string& name, int index, const std::string& address,
              const std::vector<std::string>& ports) {
  std::string device = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
  std::string id = "1-1";
  for (size_t i = 0; i < ports.size(); ++i) {
    if (i > 0) id += "." + std::to_string(i + 1);
    device += "/" + id;
    tree.file(device + "/removable", ports[i] + "\n");
  }
  device += "/" + id + ":1.0";
  tree.folder(device);
  const std::string dir = "/sys/class/net/" + name;
  tree.file(dir + "/type", "1\n");
  tree.file(dir + "/ifindex", std::to_string(index) + "\n");
  tree.file(dir + "/address", address + "\n");
  tree.link(dir + "/device", "../../.." + device.substr(4));
}

std::optional<std::string> primaryName(LinuxMachine m) {
  Registry r = m.registry("IOEthernetInterface");
  for (const RegistryEntry* e : ofClass(r, "IOEthernetInterface"))
    if (const Value* p = property(*e, "IOPrimaryInterface"); p && p->boolean)
      return bytesOf(*e, "BSD Name", Value::Kind::String);
  return std::nullopt;
}

// A USB Ethernet is built in only where every port from the root hub down to it is fixed; else it
// ranks after the built-in wireless.
TEST(LinuxEthernetOrigin, AUsbEthernetIsBuiltInOnlyWhereEveryPortDownToItIsFixed) {
  struct Case {
    const char* what;
    std::vector<std::string> ports;
    const char* primary;
  };
  const Case cases[] = {
      {"a board's own, on its on-board hub", {"fixed", "fixed"}, "eth0"},
      {"a board's own, on the root hub's port", {"fixed"}, "eth0"},
      {"a dock's: its hub calls the port fixed, the dock hangs from a removable one", {"removable", "fixed"}, "wlan0"},
      {"a dock behind a hub of unknown kind", {"unknown", "fixed", "fixed"}, "wlan0"},
      {"an adapter in a port", {"removable"}, "wlan0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    addNic(tree, {"wlan0", 2, Bus::Pci, Radio::WirelessFolder, "a4:c3:f0:11:22:33"});
    usbChain(tree, "eth0", 5, "00:e0:4c:68:00:01", c.ports);
    EXPECT_EQ(primaryName(LinuxMachine(tree.root())), std::optional<std::string>(c.primary));
  }
}

}  // namespace
