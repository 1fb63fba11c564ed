// The source of every raw fact the platform stand-in reports. The product answers from the
// running Linux machine; tests install a programmable fake. The stand-in services (Gestalt, the
// registry, sysctl, ...) translate these facts into the platform's calls and contracts.
//
// One convention for every fact: a fact the machine may lack is a std::optional, nullopt when the
// machine has none or cannot read it; a set of things is a container, empty when there are none;
// a yes-or-no is a bool. Facts are in plain units (bytes, hertz, megahertz, counts), unclamped.
// No fact is a result code, a buffer or a selector: the services above decode their selectors,
// fill their buffers, clamp to their widths and return their own result codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvx::platform {

// A property value as the registry or a property list holds it.
struct Value {
  enum class Kind { String, Data, Integer, Real, Boolean, Dictionary, Array };
  Kind kind = Kind::String;
  std::string bytes;  // String: UTF-8 text; Data: raw bytes
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<std::pair<std::string, Value>> entries;  // Dictionary, in order
  std::vector<Value> items;                            // Array

  static Value string(std::string utf8);
  static Value data(std::string raw);
  static Value number(int64_t n);
  static Value boolean_(bool b);
  static Value dictionary(std::vector<std::pair<std::string, Value>> entries);
};

// One service of the I/O registry. `parent` indexes the entry's parent in the service plane
// within the same registry; -1 means the parent cannot be found.
struct RegistryEntry {
  std::string className;
  std::vector<std::pair<std::string, Value>> properties;
  int parent = -1;
  // The whole property table cannot be read (single properties still can).
  bool propertyTableFails = false;
};

// A snapshot of the registry; matching returns services in this order. A machine may give the
// first entries at once and produce the rest only when a look-up reaches them, so that a look-up
// that stops early reads nothing further. Entries never move once added (a deque), and a parent
// is always added before its children.
struct Registry {
  std::deque<RegistryEntry> entries;
  // Appends the next entries in registry order; false when there are none left. Empty when the
  // registry is whole.
  std::function<bool(Registry&)> more;

  int add(RegistryEntry entry) {
    entries.push_back(std::move(entry));
    return static_cast<int>(entries.size()) - 1;
  }
  // Whether entry `index` exists, producing entries as far as it.
  bool reach(size_t index) {
    while (index >= entries.size()) {
      if (!more || !more(*this)) {
        more = nullptr;
        return false;
      }
    }
    return true;
  }
  // Produces every entry that is left.
  Registry& whole() {
    while (more && more(*this)) {
    }
    more = nullptr;
    return *this;
  }
};

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

enum class ProcessorSpeedKind { Current, Minimum, Maximum };

// A release of the Mac OS: 10.6.8 is {10, 6, 8}.
struct SystemVersion {
  int32_t major = 0, minor = 0, bugFix = 0;
};

// An active display: its identifier, its OpenGL display mask and the framebuffer service that
// reports its properties.
struct Display {
  uint32_t id = 0;
  uint32_t openGLMask = 0;
  RegistryEntry framebuffer;
};

class Machine {
 public:
  virtual ~Machine() = default;

  // Memory, in bytes: the physical memory, and the logical memory (what the system maps for
  // programs).
  virtual std::optional<uint64_t> physicalMemoryBytes() = 0;
  virtual std::optional<uint64_t> logicalMemoryBytes() = 0;
  // The virtual memory's page size in bytes, and its count of free pages.
  virtual std::optional<uint32_t> pageSize() = 0;
  virtual std::optional<uint64_t> freePages() = 0;

  // The release of the Mac OS that the machine runs.
  virtual std::optional<SystemVersion> systemVersion() = 0;

  // Names, as UTF-8.
  virtual std::optional<std::string> userName(bool shortName) = 0;
  virtual std::optional<std::string> machineName() = 0;
  // The host name's bytes, without a terminator.
  virtual std::optional<std::string> hostName() = 0;
  // The whole content of the file at an absolute POSIX path.
  virtual std::optional<std::string> readFile(const std::string& path) = 0;

  // The processor: its nominal clock and the bus clock, in Hz; its type as the platform codes it
  // for Gestalt (a four-character code, 'ixxx' for the x86 family with no model claimed) and as
  // Mach numbers it (type and subtype); the online processor count; each speed in MHz.
  virtual std::optional<uint64_t> processorClockHz() = 0;
  virtual std::optional<uint64_t> busClockHz() = 0;
  virtual std::optional<uint32_t> processorTypeCode() = 0;
  virtual std::optional<int32_t> machCpuType() = 0;
  virtual std::optional<int32_t> machCpuSubtype() = 0;
  virtual std::optional<uint32_t> processorCount() = 0;
  virtual std::optional<double> processorSpeedMHz(ProcessorSpeedKind kind) = 0;
  // The CPUID instruction's registers for a leaf (zeros where it has none).
  virtual CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) = 0;

  // The registry as it stands now; asked afresh at every look-up. A look-up for one class names
  // it, and a machine may then leave out the services of other classes that are not parents of
  // that class's services; an empty name asks for everything.
  virtual Registry registry(std::string_view className) = 0;
  // Whether the registry's master port can be had.
  virtual bool masterPortAvailable() { return true; }

  // Displays, at most `capacity` of them, main display first.
  virtual std::vector<Display> displays() = 0;
  // Whether a hardware-accelerated pixel format exists for the displays in `mask`, whether a
  // context can be created from it, and the extension string such a context reports.
  virtual bool hasAcceleratedPixelFormat(uint32_t displayMask) = 0;
  virtual bool canCreateContext() = 0;
  virtual std::string glExtensions() = 0;

  // The Frameworks folder of a folder domain. `create` passes on
  // the caller's request to create a missing folder.
  virtual std::optional<std::string> frameworksFolder(int16_t domain, bool create) = 0;
};

// The machine the stand-in answers from: the one installed, else the running Linux machine.
Machine& machine();
// Installs a machine (nullptr restores the Linux machine). The caller keeps ownership.
void setMachine(Machine* m);
// Changes whenever a machine is installed, so that what a stand-in kept from one machine is not
// taken for another's.
unsigned machineGeneration();

}  // namespace kvx::platform
