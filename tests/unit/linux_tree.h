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


}  // namespace linuxtree
