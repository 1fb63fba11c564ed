// The I/O registry built from the Linux machine at every look-up:
// - the platform expert device, from DMI (or the device-tree model where there is no DMI), read
//   once per machine object since the firmware's identity cannot change while the system runs;
// - one block-storage device and driver per physical disk, produced as a look-up reaches them
//   (disks.cpp);
// - one Ethernet controller and interface per physical Ethernet interface (network.cpp).
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "machine/linux/registry_parts.h"

namespace kvx::platform {

std::shared_ptr<RegistryCaches> newRegistryCaches() { return std::make_shared<RegistryCaches>(); }

namespace {

using Properties = std::vector<std::pair<std::string, Value>>;

sysfacts::Reading<Properties> readIdentity(const LinuxMachine& m) {
  sysfacts::Reading<Properties> reading;
  Properties& properties = reading.value;
  // A file that could not be read for want of a descriptor or of memory says nothing of the
  // firmware: the reading is incomplete and made again at the next look-up.
  auto read = [&](const std::string& path) {
    errno = 0;
    std::optional<std::string> text = attribute(m, path);
    if (!text && sysfacts::resourcesShort()) reading.complete = false;
    return text;
  };
  const std::string dmi = "/sys/class/dmi/id";
  struct stat st {};
  errno = 0;
  // The UUID and serial files are readable by root alone: for anyone else they are absent.
  if (::stat(m.path(dmi).c_str(), &st) == 0) {
    if (auto name = read(dmi + "/product_name")) properties.emplace_back("model", Value::data(*name + '\0'));
    if (auto uuid = read(dmi + "/product_uuid")) {
      // The platform shows its UUID in upper case; the kernel writes it in lower case.
      std::transform(uuid->begin(), uuid->end(), uuid->begin(), [](unsigned char c) { return std::toupper(c); });
      properties.emplace_back("IOPlatformUUID", Value::string(*uuid));
    }
    if (auto serial = read(dmi + "/product_serial"))
      properties.emplace_back("IOPlatformSerialNumber", Value::string(*serial));
  } else if (sysfacts::resourcesShort()) {
    reading.complete = false;
  } else {
    if (auto model = read("/proc/device-tree/model")) properties.emplace_back("model", Value::data(*model + '\0'));
    if (auto serial = read("/proc/device-tree/serial-number"))
      properties.emplace_back("IOPlatformSerialNumber", Value::string(*serial));
  }
  return reading;
}

}  // namespace

std::vector<std::pair<std::string, Value>> platformIdentity(const LinuxMachine& m) {
  return m.registryCaches().identity.get([&] { return readIdentity(m); });
}

Registry LinuxMachine::registry(std::string_view className) {
  // Each class stands alone with its own parents, so a look-up for one builds only that part.
  auto wanted = [&](std::string_view c) { return className.empty() || className == c; };
  Registry r;
  if (wanted("IOPlatformExpertDevice")) {
    RegistryEntry device;
    device.className = "IOPlatformExpertDevice";
    device.properties = platformIdentity(*this);
    r.add(std::move(device));
  }
  if (className.empty()) {
    // The disks as they are reached, then the Ethernet interfaces all at once.
    auto disks = blockStorageProducer(*this);
    LinuxMachine self = *this;
    r.more = [disks, self, ethernetDone = false](Registry& reg) mutable {
      if (disks(reg)) return true;
      if (ethernetDone) return false;
      ethernetDone = true;
      size_t before = reg.entries.size();
      addEthernet(self, reg);
      return reg.entries.size() > before;
    };
  } else if (className == "IOBlockStorageDriver") {
    r.more = blockStorageProducer(*this);
    // The first disk now, before the look-up takes the registry's lock; the rest when reached.
    if (!r.more(r)) r.more = nullptr;
  } else if (className == "IOEthernetInterface") {
    addEthernet(*this, r);
  }
  return r;
}

}  // namespace kvx::platform
