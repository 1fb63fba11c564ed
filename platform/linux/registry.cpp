// The I/O registry built from the Linux machine, afresh at every call:
// - the platform expert device, from DMI (or the device-tree model where there is no DMI);
// - one block-storage device and driver per physical disk of /sys/block, sorted by name;
// - one Ethernet controller and interface per physical Ethernet interface of /sys/class/net, in
//   interface-index order, one of them marked primary (see primaryRank).
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <tuple>

#include "linux/linux_machine.h"
#include "linux/text.h"

namespace kvx::platform {

namespace {

namespace fs = std::filesystem;

bool present(const LinuxMachine& m, const fs::path& p) {
  std::error_code ec;
  return fs::exists(m.path(p.string()), ec);
}

std::vector<std::string> entryNames(const LinuxMachine& m, const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(m.path(folder.string()), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void addPlatformExpert(LinuxMachine& m, Registry& r) {
  RegistryEntry device;
  device.className = "IOPlatformExpertDevice";
  const fs::path dmi = "/sys/class/dmi/id";
  // The UUID and serial files are readable by root alone: for anyone else they are absent.
  if (present(m, dmi)) {
    if (auto name = attribute(m, dmi / "product_name"))
      device.properties.emplace_back("model", Value::data(*name + '\0'));
    if (auto uuid = attribute(m, dmi / "product_uuid")) {
      // The platform shows its UUID in upper case; the kernel writes it in lower case.
      std::transform(uuid->begin(), uuid->end(), uuid->begin(), [](unsigned char c) { return std::toupper(c); });
      device.properties.emplace_back("IOPlatformUUID", Value::string(*uuid));
    }
    if (auto serial = attribute(m, dmi / "product_serial"))
      device.properties.emplace_back("IOPlatformSerialNumber", Value::string(*serial));
  } else {
    if (auto model = attribute(m, "/proc/device-tree/model"))
      device.properties.emplace_back("model", Value::data(*model + '\0'));
    if (auto serial = attribute(m, "/proc/device-tree/serial-number"))
      device.properties.emplace_back("IOPlatformSerialNumber", Value::string(*serial));
  }
  r.add(std::move(device));
}

// A disk's serial number: udev's, else the kernel's (virtio and NVMe attributes, SCSI page 0x80).
std::optional<std::string> diskSerial(LinuxMachine& m, const fs::path& disk) {
  if (auto dev = attribute(m, disk / "dev")) {
    if (auto udev = m.read("/run/udev/data/b" + *dev, bounds::kConfiguration)) {
      std::string_view rest = *udev;
      constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
      for (std::string_view line : lines(rest)) {
        if (line.substr(0, kKey.size()) == kKey) {
          std::string_view serial = trimmed(line.substr(kKey.size()));
          if (!serial.empty()) return std::string(serial);
        }
      }
    }
  }
  for (const char* name : {"serial", "device/serial"}) {
    if (auto text = attribute(m, disk / name)) {
      std::string_view serial = trimmed(*text, std::string_view(" \t\r\n\0", 5));
      if (!serial.empty()) return std::string(serial);
    }
  }
  // Unit serial number page: a four-byte header whose last two bytes give the serial's length.
  if (auto page = m.read((disk / "device/vpd_pg80").string(), bounds::kBinaryAttribute); page && page->size() > 4) {
    size_t length = (static_cast<unsigned char>((*page)[2]) << 8) | static_cast<unsigned char>((*page)[3]);
    std::string_view serial = trimmed(std::string_view(*page).substr(4, length), std::string_view(" \t\r\n\0", 5));
    if (!serial.empty()) return std::string(serial);
  }
  return std::nullopt;
}

void addBlockStorage(LinuxMachine& m, Registry& r) {
  const fs::path block = "/sys/block";
  for (const std::string& name : entryNames(m, block)) {
    fs::path disk = block / name;
    // A physical disk sits on a device; loop, RAM, zram, device-mapper and md disks do not.
    if (!present(m, disk / "device")) continue;
    RegistryEntry device;
    device.className = "IOBlockStorageDevice";
    device.properties.emplace_back("BSD Name", Value::string(name));
    if (auto serial = diskSerial(m, disk))
      device.properties.emplace_back("Device Characteristics", Value::dictionary({{"Serial Number", Value::string(*serial)}}));
    int parent = r.add(std::move(device));
    RegistryEntry driver;
    driver.className = "IOBlockStorageDriver";
    driver.parent = parent;
    r.add(std::move(driver));
  }
}

struct NetInterface {
  std::string name;
  long index = 0;
  bool wireless = false;
  bool usb = false;
  std::optional<std::string> address;  // six raw bytes
};

std::optional<std::string> parseAddress(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < 6; ++i) {
    if (text.size() < 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
      return std::nullopt;
    bytes.push_back(static_cast<char>(std::stoi(std::string(text.substr(0, 2)), nullptr, 16)));
    text.remove_prefix(2);
    if (i < 5) {
      if (text.empty() || text[0] != ':') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

// The primary interface is the built-in one: among the physical Ethernet interfaces, the wired
// ones not on USB come first, then built-in wireless ones, then USB ones; the lowest interface
// index decides within a group.
auto primaryRank(const NetInterface& i) { return std::make_tuple(i.usb, i.wireless, i.index); }

void addEthernet(LinuxMachine& m, Registry& r) {
  const fs::path net = "/sys/class/net";
  std::vector<NetInterface> found;
  for (const std::string& name : entryNames(m, net)) {
    fs::path dir = net / name;
    // Physical interfaces sit on a device; loopback, bridges, tunnels and the like do not.
    if (!present(m, dir / "device") || attribute(m, dir / "type") != std::optional<std::string>("1")) continue;
    NetInterface i;
    i.name = name;
    auto index = attribute(m, dir / "ifindex");
    i.index = index ? std::strtol(index->c_str(), nullptr, 10) : 0;
    i.wireless = present(m, dir / "wireless") || present(m, dir / "phy80211");
    i.usb = m.resolvedPath((dir / "device").string()).find("/usb") != std::string::npos;
    if (auto text = attribute(m, dir / "address")) i.address = parseAddress(*text);
    found.push_back(std::move(i));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  auto primary = std::min_element(found.begin(), found.end(),
                                  [](const auto& a, const auto& b) { return primaryRank(a) < primaryRank(b); });
  for (auto it = found.begin(); it != found.end(); ++it) {
    RegistryEntry controller;
    controller.className = "IOEthernetController";
    if (it->address) controller.properties.emplace_back("IOMACAddress", Value::data(*it->address));
    int parent = r.add(std::move(controller));
    RegistryEntry interface;
    interface.className = "IOEthernetInterface";
    interface.parent = parent;
    interface.properties.emplace_back("BSD Name", Value::string(it->name));
    interface.properties.emplace_back("IOPrimaryInterface", Value::boolean_(it == primary));
    r.add(std::move(interface));
  }
}

}  // namespace

Registry LinuxMachine::registry(std::string_view className) {
  // Each class stands alone with its own parents, so a look-up for one builds only that part.
  auto wanted = [&](std::string_view c) { return className.empty() || className == c; };
  Registry r;
  if (wanted("IOPlatformExpertDevice")) addPlatformExpert(*this, r);
  if (wanted("IOBlockStorageDriver")) addBlockStorage(*this, r);
  if (wanted("IOEthernetInterface")) addEthernet(*this, r);
  return r;
}

}  // namespace kvx::platform
