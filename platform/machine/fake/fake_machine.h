// A programmable machine for tests: every fact can be set, every ask can be made to fail (each
// ask is a crossing of faults.h, so a test can fail or throw at any one), and asks are counted.
// Install it with ScopedFakeMachine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace kvx::platform {

class FakeMachine : public Machine {
 public:
  // The facts without a counter of their own, each noted in `asked` at every ask, in order.
  enum class Fact {
    PhysicalMemory,
    LogicalMemory,
    PageSize,
    FreePages,
    SystemVersion,
    HostName,
    ProcessorClock,
    BusClock,
    ProcessorType,
    MachCpuType,
    MachCpuSubtype,
    ProcessorCount,
    ProcessorSpeed,
    MasterPort,
  };
  std::vector<Fact> asked;
  int asks(Fact fact) const;

  // Memory, in bytes, and pages.
  std::optional<uint64_t> physicalMemory, logicalMemory;
  std::optional<uint32_t> pageSizeBytes = 4096;
  std::optional<uint64_t> freePageCount = 0;
  std::optional<SystemVersion> version;

  // Names.
  std::optional<std::string> shortUserName, fullUserName, computerName;
  int userNameCalls = 0, machineNameCalls = 0;
  // The host name's bytes, as they stand.
  std::optional<std::string> host;
  // Files: an absolute path found in `files` reads as the bytes held there; any other is read
  // from below `fileRoot` (empty: nothing else is readable).
  std::map<std::string, std::string> files;
  std::string fileRoot;
  std::vector<std::string> filesRead;

  // The processor.
  std::optional<uint64_t> processorClock, busClock;
  std::optional<uint32_t> processorType;
  std::optional<int32_t> cpuType, cpuSubtype;
  std::optional<uint32_t> processors = 1;
  std::optional<double> currentSpeed, minimumSpeed, maximumSpeed;  // MHz

  // CPUID leaves; an unset leaf reads as zeros.
  std::map<uint32_t, CpuidRegisters> cpuidLeaves;
  std::vector<uint32_t> cpuidLog;
  std::vector<uint32_t> cpuidSubleafLog;  // the ECX value of each call, in order

  // The registry; `registryBuilds` counts how often it was asked for.
  Registry registryTree;
  int registryBuilds = 0;
  // Whether the master port can be had.
  bool masterPort = true;

  // Displays and OpenGL.
  std::vector<Display> displayList;
  int displayScans = 0;  // displays() calls
  bool acceleratedPixelFormat = false;
  bool contextCreates = true;
  std::string extensions;

  // The Frameworks folder.
  std::optional<std::string> frameworks;
  std::vector<int16_t> frameworkDomainsAsked;
  std::vector<bool> frameworkCreateAsked;  // the create-if-missing request of each call

  std::optional<uint64_t> physicalMemoryBytes() override;
  std::optional<uint64_t> logicalMemoryBytes() override;
  std::optional<uint32_t> pageSize() override;
  std::optional<uint64_t> freePages() override;
  std::optional<SystemVersion> systemVersion() override;
  std::optional<std::string> userName(bool shortName) override;
  std::optional<std::string> machineName() override;
  std::optional<std::string> hostName() override;
  std::optional<std::string> readFile(const std::string& path) override;
  std::optional<uint64_t> processorClockHz() override;
  std::optional<uint64_t> busClockHz() override;
  std::optional<uint32_t> processorTypeCode() override;
  std::optional<int32_t> machCpuType() override;
  std::optional<int32_t> machCpuSubtype() override;
  std::optional<uint32_t> processorCount() override;
  std::optional<double> processorSpeedMHz(ProcessorSpeedKind kind) override;
  CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) override;
  Registry registry(std::string_view className) override;
  bool masterPortAvailable() override;
  std::vector<Display> displays() override;
  bool hasAcceleratedPixelFormat(uint32_t displayMask) override;
  bool canCreateContext() override;
  std::string glExtensions() override;
  std::optional<std::string> frameworksFolder(int16_t domain, bool create) override;
};

// Installs a fake machine for the life of the object and restores the previous one after.
class ScopedFakeMachine {
 public:
  ScopedFakeMachine() { setMachine(&fake); }
  ~ScopedFakeMachine() { setMachine(nullptr); }
  ScopedFakeMachine(const ScopedFakeMachine&) = delete;
  ScopedFakeMachine& operator=(const ScopedFakeMachine&) = delete;
  FakeMachine* operator->() { return &fake; }
  FakeMachine& operator*() { return fake; }

 private:
  FakeMachine fake;
};

}  // namespace kvx::platform
