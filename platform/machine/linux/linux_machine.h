// The running Linux machine as the source of the stand-in's facts. Each group of facts is
// defined in its own file of this folder. Every file it reads is read below its root folder, so a
// test can answer from a tree of its own; the product's machine has the empty root, the real one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace kvx::platform {

// How much of each kind of file the machine reads at most. A file beyond its bound is unreadable.
namespace bounds {
inline constexpr size_t kAttribute = 4096;             // a kernel attribute: one page
inline constexpr size_t kBinaryAttribute = 65536 + 4;  // a SCSI VPD page: 64 KiB and its header
inline constexpr size_t kConfiguration = 64 * 1024;    // /etc/machine-info, /etc/hostname, udev records
inline constexpr size_t kProcTable = 64 * 1024;        // /proc/meminfo
inline constexpr size_t kCpuinfoHead = 1024;           // the head of /proc/cpuinfo: the kernel formats one record
inline constexpr size_t kCpuinfo = 1024 * 1024;        // the whole of /proc/cpuinfo: every processor's record
inline constexpr size_t kDocument = 1024 * 1024;       // a property-list file asked for by URL
inline constexpr size_t kMountTable = 1024 * 1024;     // /proc/self/mountinfo of a tree (see disks.cpp)
inline constexpr size_t kKeptLinks = 65536;  // physical Ethernet links kept from one netlink dump (not a size:
                                             // the dump itself is read as a stream, however long)
}  // namespace bounds

// What the machine keeps between registry look-ups (the firmware identity, disk serials).
struct RegistryCaches;
std::shared_ptr<RegistryCaches> newRegistryCaches();
namespace sysfacts {
struct Kept;
}

// The processor family of the machine. It decides what the processor calls answer (CPUID, the
// 'cput' code, the x86 type numbers, the ARM designs' brand text); the running machine's is the
// one the code was built for, and a test gives its tree any.
enum class Architecture { X86, Arm, Other };
inline constexpr Architecture kBuiltFor =
#if defined(__i386__) || defined(__x86_64__)
    Architecture::X86;
#elif defined(__aarch64__) || defined(__arm__)
    Architecture::Arm;
#else
    Architecture::Other;
#endif

class LinuxMachine final : public Machine {
 public:
  explicit LinuxMachine(std::string root = {}, Architecture architecture = kBuiltFor);
  ~LinuxMachine() override;
  // A copy is the same machine: it shares all that the original keeps, so that lazily produced
  // registry entries can outlive the call that began them.
  LinuxMachine(const LinuxMachine&) = default;
  LinuxMachine& operator=(const LinuxMachine&) = delete;

  // Whether this machine is the running one (its root is the real root), not a tree of a test.
  bool real() const { return root_.empty(); }
  Architecture architecture() const { return architecture_; }
  RegistryCaches& registryCaches() const { return *caches_; }

  // Where an absolute path of the machine lies in this process's file system: below the root.
  std::string path(std::string_view absolute) const { return root_ + std::string(absolute); }
  // The path that a file's links lead to, as the machine sees it (without the root); empty when
  // it cannot be resolved.
  std::string resolvedPath(std::string_view absolute) const;
  // The whole content of a regular file of at most `bound` bytes; nullopt when it cannot be read,
  // is not a regular file, or is longer than its bound (never cut short into a wrong answer).
  // `absent`, if given, is set when the file does not exist (as against one that cannot be read).
  std::optional<std::string> read(std::string_view absolute, size_t bound, bool* absent = nullptr) const;
  // At most the first `limit` bytes of a regular file: for kernel files that are costly to
  // produce whole when only their start is wanted (/proc/cpuinfo lists every processor).
  std::optional<std::string> readHead(std::string_view absolute, size_t limit) const;

  std::optional<uint64_t> physicalMemoryBytes() override;
  // The logical memory size is the memory that the system maps for programs. On the platform's
  // releases that have this plug-in's queries it equals the physical size; swap space is not part
  // of it, so Linux reports the physical size too.
  std::optional<uint64_t> logicalMemoryBytes() override { return physicalMemoryBytes(); }
  std::optional<uint32_t> pageSize() override;
  std::optional<uint64_t> freePages() override;
  // Linux runs no Mac OS release.
  std::optional<SystemVersion> systemVersion() override { return std::nullopt; }

  std::optional<std::string> userName(bool shortName) override;
  std::optional<std::string> machineName() override;
  std::optional<std::string> hostName() override;
  std::optional<std::string> readFile(const std::string& path) override;

  std::optional<uint64_t> processorClockHz() override;
  // Linux reports no bus clock.
  std::optional<uint64_t> busClockHz() override { return std::nullopt; }
  std::optional<uint32_t> processorTypeCode() override;
  std::optional<int32_t> machCpuType() override;
  std::optional<int32_t> machCpuSubtype() override;
  std::optional<uint32_t> processorCount() override;
  std::optional<double> processorSpeedMHz(ProcessorSpeedKind kind) override;
  CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) override;

  Registry registry(std::string_view className) override;

  std::vector<Display> displays() override;
  bool hasAcceleratedPixelFormat(uint32_t displayMask) override;
  bool canCreateContext() override;
  std::string glExtensions() override;
  std::optional<std::string> frameworksFolder(int16_t domain, bool create) override;

  // Takes and gives back every lock of what this machine keeps (for the fork handler).
  void holdLocks();
  void releaseLocks();

 private:
  std::string root_;
  Architecture architecture_;
  std::shared_ptr<RegistryCaches> caches_;
  // What this machine keeps between calls (kept.h).
  std::shared_ptr<sysfacts::Kept> kept_;
};

LinuxMachine& linuxMachine();

// A one-line kernel attribute (sysfs, procfs) less its line end and trailing zero bytes; nullopt
// when it cannot be read or is empty.
std::optional<std::string> attribute(const LinuxMachine& m, const std::string& absolute);

// The one way to list a folder of the machine: opened as a folder alone (O_DIRECTORY, so nothing
// else is ever opened through it) and closed with the object. A folder that cannot be opened
// lists nothing.
class Folder {
 public:
  Folder(const LinuxMachine& m, std::string_view absolute);
  ~Folder();
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // The next name, "." and ".." left out; null at the end.
  const char* next();
  // The folder's descriptor, for calls relative to it (readlinkat, fstatat); -1 when not open.
  int fd() const;

 private:
  void* dir_ = nullptr;  // a DIR
};

}  // namespace kvx::platform
