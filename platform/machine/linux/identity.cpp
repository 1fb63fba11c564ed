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

#include "machine/linux/placeholders.h"
#include "machine/linux/registry_parts.h"

namespace kvx::platform {

std::shared_ptr<RegistryCaches> newRegistryCaches() { return std::make_shared<RegistryCaches>(); }

namespace {

using Properties = std::vector<std::pair<std::string, Value>>;

// Whether the machine's /sys is mounted: a sysfs lists its folders; a sandbox's /sys, or one not
// mounted yet, is empty or absent.
bool sysMounted(const LinuxMachine& m) {
  Folder sys(m, "/sys");
  return sys.next() != nullptr;
}

sysfacts::Reading<Properties> readIdentity(const LinuxMachine& m, IdentityTrail* trail) {
  sysfacts::Reading<Properties> reading;
  Properties& properties = reading.value;
  auto note = [&](const char* key, const std::string& path, IdentityFile::Outcome outcome) {
    if (trail) trail->push_back({key, path, outcome});
  };
  // A file that could not be read for want of a descriptor or of memory says nothing of the
  // firmware: the reading is incomplete and made again at the next look-up.
  auto read = [&](const char* key, const std::string& path) {
    errno = 0;
    bool absent = false;
    std::optional<std::string> text = m.read(path, bounds::kAttribute, &absent);
    if (!text && sysfacts::resourcesShort()) reading.complete = false;
    if (text) {
      std::string_view t = *text;
      while (!t.empty() && (t.back() == '\n' || t.back() == '\0')) t.remove_suffix(1);
      text = t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
    }
    if (!text) note(key, path, absent ? IdentityFile::Absent : IdentityFile::Unreadable);
    return text;
  };
  // A placeholder that the vendor left is no value: the next source is asked, else nothing.
  auto real = [&](const char* key, const std::string& path) -> std::optional<std::string> {
    std::optional<std::string> text = read(key, path);
    if (text && placeholderText(*text)) {
      note(key, path, IdentityFile::Placeholder);
      return std::nullopt;
    }
    if (text) note(key, path, IdentityFile::Answered);
    return text;
  };
  const std::string dmi = "/sys/class/dmi/id";
  struct stat st {};
  errno = 0;
  // The UUID and serial files are readable by root alone: for anyone else they are absent.
  if (::stat(m.path(dmi).c_str(), &st) == 0) {
    // A retail board leaves the system's fields unfilled but names itself: its vendor and name
    // stand for the model, its serial for the serial.
    std::optional<std::string> model = real("model", dmi + "/product_name");
    if (!model)
      if (std::optional<std::string> board = real("model", dmi + "/board_name")) {
        std::optional<std::string> vendor = real("model", dmi + "/board_vendor");
        model = vendor ? *vendor + " " + *board : *board;
      }
    if (model) properties.emplace_back("model", Value::data(*model + '\0'));
    if (auto uuid = read("IOPlatformUUID", dmi + "/product_uuid")) {
      bool placeholder = placeholderUuid(*uuid);
      note("IOPlatformUUID", dmi + "/product_uuid", placeholder ? IdentityFile::Placeholder : IdentityFile::Answered);
      // The platform shows its UUID in upper case; the kernel writes it in lower case.
      std::transform(uuid->begin(), uuid->end(), uuid->begin(), [](unsigned char c) { return std::toupper(c); });
      if (!placeholder) properties.emplace_back("IOPlatformUUID", Value::string(*uuid));
    }
    std::optional<std::string> serial = real("IOPlatformSerialNumber", dmi + "/product_serial");
    if (!serial) serial = real("IOPlatformSerialNumber", dmi + "/board_serial");
    if (serial) properties.emplace_back("IOPlatformSerialNumber", Value::string(*serial));
  } else if (sysfacts::resourcesShort() || (::stat(m.path("/proc/device-tree").c_str(), &st) != 0 &&
                                            (sysfacts::resourcesShort() || !sysMounted(m)))) {
    // No descriptor or memory to look, or no sysfs mounted (yet) and so no device tree (the
    // kernel's /proc/device-tree leads into /sys): nothing is known of the firmware, so nothing
    // is kept.
    reading.complete = false;
    note("", dmi, IdentityFile::Hidden);
  } else {
    // No DMI folder on a mounted sysfs: the machine has none, which is kept as a reading is.
    note("", dmi, IdentityFile::Absent);
    if (auto model = real("model", "/proc/device-tree/model"))
      properties.emplace_back("model", Value::data(*model + '\0'));
    if (auto serial = real("IOPlatformSerialNumber", "/proc/device-tree/serial-number"))
      properties.emplace_back("IOPlatformSerialNumber", Value::string(*serial));
  }
  return reading;
}

}  // namespace

std::vector<std::pair<std::string, Value>> platformIdentity(const LinuxMachine& m) {
  return m.registryCaches().identity.get([&] { return readIdentity(m, nullptr); });
}

IdentityTrail platformIdentityTrail(const LinuxMachine& m) {
  IdentityTrail trail;
  readIdentity(m, &trail);
  return trail;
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
