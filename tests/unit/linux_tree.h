// A temporary tree of /sys, /proc, /etc and /run for a Linux machine under test, and helpers to
// read the registry it builds.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "linux/linux_machine.h"

namespace linuxtree {

namespace fs = std::filesystem;
using kvx::platform::Display;
using kvx::platform::LinuxMachine;
using kvx::platform::ProcessorSpeedKind;
using kvx::platform::Registry;
using kvx::platform::RegistryEntry;
using kvx::platform::Value;

// A temporary folder standing for the machine's file system, removed with everything in it.
// The root may be a folder inside it, to give the root a name of the test's choosing.
class Tree {
 public:
  explicit Tree(std::string_view inner = {}) {
    std::string pattern = (fs::temp_directory_path() / "kvx-linux-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    base_ = pattern;
    root_ = base_ + std::string(inner);
    fs::create_directories(root_);
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  const std::string& root() const { return root_; }
  fs::path at(std::string_view absolute) const { return root_ + std::string(absolute); }

  void file(std::string_view absolute, std::string_view content) const {
    fs::create_directories(at(absolute).parent_path());
    std::ofstream out(at(absolute), std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void folder(std::string_view absolute) const { fs::create_directories(at(absolute)); }
  // A symbolic link at `absolute` whose target is taken as written (relative, as sysfs makes them).
  void link(std::string_view absolute, std::string_view target) const {
    fs::create_directories(at(absolute).parent_path());
    fs::create_directory_symlink(std::string(target), at(absolute));
  }

 private:
  std::string base_, root_;
};

inline const Value* property(const RegistryEntry& e, std::string_view key) {
  for (const auto& [name, value] : e.properties)
    if (name == key) return &value;
  return nullptr;
}

inline std::optional<std::string> bytesOf(const RegistryEntry& e, std::string_view key, Value::Kind kind) {
  const Value* v = property(e, key);
  if (!v) return std::nullopt;
  EXPECT_EQ(v->kind, kind) << key;
  return v->bytes;
}

inline std::vector<const RegistryEntry*> ofClass(const Registry& r, std::string_view className) {
  std::vector<const RegistryEntry*> found;
  for (const RegistryEntry& e : r.entries)
    if (e.className == className) found.push_back(&e);
  return found;
}

inline const RegistryEntry& parentOf(const Registry& r, const RegistryEntry& e) {
  EXPECT_GE(e.parent, 0);
  EXPECT_LT(e.parent, static_cast<int>(r.entries.size()));
  return r.entries.at(static_cast<size_t>(e.parent));
}

inline std::string opt(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "(none)"; }


enum class Bus { Pci, Usb };
enum class Radio { None, WirelessFolder, Phy80211Link };

struct Nic {
  std::string name;
  int index;
  Bus bus = Bus::Pci;
  Radio radio = Radio::None;
  std::optional<std::string> address = "00:1b:63:84:45:e6";
  std::string type = "1";
  bool device = true;
};

// A network interface of /sys/class/net; a physical one has a `device` link.
inline void addNic(const Tree& tree, const Nic& n) {
  const std::string dir = "/sys/class/net/" + n.name;
  tree.file(dir + "/type", n.type + "\n");
  tree.file(dir + "/ifindex", std::to_string(n.index) + "\n");
  if (n.address) tree.file(dir + "/address", *n.address + "\n");
  if (n.device) {
    std::string device = n.bus == Bus::Usb ? "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + n.name + "/1-1:1.0"
                                           : "/sys/devices/pci0000:00/0000:00:1c." + n.name;
    tree.folder(device);
    tree.link(dir + "/device", "../../.." + device.substr(4));
  }
  if (n.radio == Radio::WirelessFolder) tree.folder(dir + "/wireless");
  if (n.radio == Radio::Phy80211Link) {
    tree.folder("/sys/class/ieee80211/phy-" + n.name);
    tree.link(dir + "/phy80211", "../../ieee80211/phy-" + n.name);
  }
}

}  // namespace linuxtree
