// A temporary tree of /sys, /proc, /etc and /run for a Linux machine under test, and helpers to
// read the registry it builds.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "machine/linux/linux_machine.h"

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
  // For a USB interface: its USB device's `removable` ("fixed", "removable", "unknown"), if any.
  std::optional<std::string> usbPort = std::nullopt;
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
    if (n.bus == Bus::Usb && n.usbPort)
      tree.file(fs::path(device).parent_path().string() + "/removable", *n.usbPort + "\n");
  }
  if (n.radio == Radio::WirelessFolder) tree.folder(dir + "/wireless");
  if (n.radio == Radio::Phy80211Link) {
    tree.folder("/sys/class/ieee80211/phy-" + n.name);
    tree.link(dir + "/phy80211", "../../ieee80211/phy-" + n.name);
  }
}

// Runs `work` in a child process and gives back the text it returns, or nullopt when the child
// has not finished within `seconds` (it is then killed) or ended without an answer: a read or
// call that hangs fails the test instead of holding it.
inline std::optional<std::string> inChild(int seconds, const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    std::string answer = work();
    for (size_t at = 0; at < answer.size();) {
      ssize_t n = ::write(fds[1], answer.data() + at, answer.size() - at);
      if (n <= 0) ::_exit(2);
      at += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  bool finished = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char chunk[4096];
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n <= 0) {
      finished = n == 0;
      break;
    }
    answer.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (!finished) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

// A file that a reader must refuse without blocking or reading without end.
enum class Hostile { Fifo, LinkToDevZero, OneByteOverBound };

inline const char* nameOf(Hostile h) {
  return h == Hostile::Fifo            ? "a FIFO"
         : h == Hostile::LinkToDevZero ? "a link to /dev/zero"
                                       : "one byte over its bound";
}

// `content` grown to `size` bytes by `pad` characters before its last one (its line end).
inline std::string padTo(std::string content, size_t size, char pad = ' ') {
  if (content.size() < size) content.insert(content.empty() ? 0 : content.size() - 1, size - content.size(), pad);
  return content;
}

// Plants a hostile file at `absolute`; `content`, padded to one byte past `bound`, stands for the
// file that is too long.
inline void plant(const Tree& tree, std::string_view absolute, Hostile h, const std::string& content = {},
                  size_t bound = 0, char pad = ' ') {
  fs::create_directories(tree.at(absolute).parent_path());
  switch (h) {
    case Hostile::Fifo:
      if (::mkfifo(tree.at(absolute).c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      break;
    case Hostile::LinkToDevZero: fs::create_symlink("/dev/zero", tree.at(absolute)); break;
    case Hostile::OneByteOverBound: tree.file(absolute, padTo(content, bound + 1, pad)); break;
  }
}

// The stand-in's answers over a machine: `m` is installed for the one call, then the machine
// that was installed before is put back.
class Installed {
 public:
  explicit Installed(kvx::platform::Machine& m) : before_(&kvx::platform::machine()) { kvx::platform::setMachine(&m); }
  ~Installed() { kvx::platform::setMachine(before_); }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

 private:
  kvx::platform::Machine* before_;
};

inline OSErr gestaltOf(kvx::platform::Machine& m, OSType selector, SInt32* response) {
  Installed on(m);
  return Gestalt(selector, response);
}

inline SInt16 speedOf(kvx::platform::Machine& m, kvx::platform::ProcessorSpeedKind kind) {
  Installed on(m);
  switch (kind) {
    case kvx::platform::ProcessorSpeedKind::Current: return CurrentProcessorSpeed();
    case kvx::platform::ProcessorSpeedKind::Minimum: return MinimumProcessorSpeed();
    case kvx::platform::ProcessorSpeedKind::Maximum: return MaximumProcessorSpeed();
  }
  return 0;
}

}  // namespace linuxtree

// ---------------------------------------------------------------------------------------------
// Hostile files, disks and a guard against hangs.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "unit/support.h"

namespace linuxtree {

// Queries over a machine of a test's tree: the test installs it, and the fake machine is put
// back before the fixture checks that everything obtained was released.
class TreeQueryTest : public kvxtest::QueryTest {
 protected:
  void TearDown() override {
    kvx::platform::setMachine(&*fake);
    kvxtest::QueryTest::TearDown();
  }
};

// Puts `kind` at `absolute` in place of whatever was there; `content` fills an over-bound file
// (repeated until it is `bound` + 1 bytes long).
inline void plant(const Tree& tree, std::string_view absolute, Hostile kind, size_t bound, std::string_view content) {
  fs::path p = tree.at(absolute);
  fs::create_directories(p.parent_path());
  std::error_code ec;
  fs::remove_all(p, ec);
  switch (kind) {
    case Hostile::Fifo:
      if (::mkfifo(p.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
      break;
    case Hostile::LinkToDevZero: fs::create_symlink("/dev/zero", p); break;
    case Hostile::OneByteOverBound: {
      std::string text(content);
      while (text.size() <= bound) text += content.empty() ? std::string_view("x") : content;
      text.resize(bound + 1);
      tree.file(absolute, text);
      break;
    }
  }
}

// Runs `f` and fails the whole test program if it has not returned within `seconds`: a read that
// blocks must end the run, not hang it.
template <typename F>
void withinSeconds(int seconds, const char* what, F&& f) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return done; })) {
      std::fprintf(stderr, "%s did not return within %d s\n", what, seconds);
      std::abort();
    }
  });
  f();
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_one();
  watchdog.join();
}

struct Disk {
  std::string name;
  std::string dev;                                   // MAJ:MIN
  std::optional<std::string> serial = std::nullopt;  // the disk's own `serial` attribute
  bool removable = false;
  std::optional<std::string> diskseq = std::nullopt;
};

// A physical disk of /sys/block as the kernel shows it: a link into the device tree, and the
// /sys/dev/block link of its number.
inline void addDisk(const Tree& tree, const Disk& d) {
  const std::string dir = "/sys/devices/pci0000:00/0000:00:1f.2/host0/block/" + d.name;
  tree.file(dir + "/dev", d.dev + "\n");
  tree.file(dir + "/removable", d.removable ? "1\n" : "0\n");
  if (d.serial) tree.file(dir + "/serial", *d.serial + "\n");
  if (d.diskseq) tree.file(dir + "/diskseq", *d.diskseq + "\n");
  tree.folder("/sys/devices/pci0000:00/0000:00:1f.2/host0");
  tree.link(dir + "/device", "../../../host0");
  tree.link("/sys/block/" + d.name, "../devices/pci0000:00/0000:00:1f.2/host0/block/" + d.name);
  tree.link("/sys/dev/block/" + d.dev, "../../devices/pci0000:00/0000:00:1f.2/host0/block/" + d.name);
  tree.link("/sys/class/block/" + d.name, "../../devices/pci0000:00/0000:00:1f.2/host0/block/" + d.name);
}

// While it lives, no descriptor is free: the table (made small) is filled with /dev/null, as in
// a host that has run out of descriptors. The table is given back whole at the end.
class NoDescriptorFree {
 public:
  NoDescriptorFree() {
    ::getrlimit(RLIMIT_NOFILE, &limit_);
    rlimit small = limit_;
    small.rlim_cur = std::min<rlim_t>(limit_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &small);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
    full_ = errno == EMFILE;
  }
  ~NoDescriptorFree() {
    for (int fd : filler_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit_);
  }
  NoDescriptorFree(const NoDescriptorFree&) = delete;
  NoDescriptorFree& operator=(const NoDescriptorFree&) = delete;
  // Whether the table was filled to its end.
  bool full() const { return full_; }

 private:
  rlimit limit_{};
  std::vector<int> filler_;
  bool full_ = false;
};

// A partition of a disk made by addDisk, with its own /sys/dev/block link.
inline void addPartition(const Tree& tree, const std::string& disk, const std::string& name, const std::string& dev) {
  const std::string dir = "/sys/devices/pci0000:00/0000:00:1f.2/host0/block/" + disk + "/" + name;
  tree.file(dir + "/dev", dev + "\n");
  tree.file(dir + "/partition", "1\n");
  tree.link("/sys/dev/block/" + dev, "../../devices/pci0000:00/0000:00:1f.2/host0/block/" + disk + "/" + name);
  tree.link("/sys/class/block/" + name, "../../devices/pci0000:00/0000:00:1f.2/host0/block/" + disk + "/" + name);
}

// A virtual disk (loop, device-mapper, ...), in the device tree's virtual branch.
inline void addVirtualDisk(const Tree& tree, const std::string& name, const std::string& dev) {
  const std::string dir = "/sys/devices/virtual/block/" + name;
  tree.file(dir + "/dev", dev + "\n");
  tree.file(dir + "/removable", "0\n");
  tree.link("/sys/block/" + name, "../devices/virtual/block/" + name);
  tree.link("/sys/dev/block/" + dev, "../../devices/virtual/block/" + name);
  tree.link("/sys/class/block/" + name, "../../devices/virtual/block/" + name);
}

// The tree's mount table: the mounts' lines after /proc's.
inline void mountTable(const Tree& tree, const std::vector<std::string>& mounts) {
  std::string table = "22 28 0:21 / /proc rw,relatime - proc proc rw\n";
  int id = 28;
  for (const std::string& line : mounts) table += std::to_string(id++) + " 1 " + line + "\n";
  tree.file("/proc/self/mountinfo", table);
}

// The tree's mount table names the file system at "/" by its device number.
inline void rootOn(const Tree& tree, const std::string& dev) {
  tree.file("/proc/self/mountinfo",
            "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
            "28 1 " +
                dev + " / / rw,relatime - ext4 /dev/root rw\n");
}

}  // namespace linuxtree
