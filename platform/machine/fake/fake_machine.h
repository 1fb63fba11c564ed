// A programmable machine for tests: every fact can be set, every call can be made to fail (each
// call is a crossing of faults.h, so a test can fail or throw at any one), and calls are counted.
// Install it with ScopedFakeMachine.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace kvx::platform {

class FakeMachine : public Machine {
 public:
  // Gestalt: a selector with an answer succeeds with it; any other fails.
  std::map<uint32_t, int32_t> gestaltAnswers;
  std::vector<uint32_t> gestaltLog;  // every selector asked, in order
  int gestaltCalls(uint32_t selector) const;

  // Names.
  std::optional<std::string> shortUserName, fullUserName, computerName;
  int userNameCalls = 0, machineNameCalls = 0;
  // gethostname: `hostNameBytes` are copied as they stand (at most the buffer's size, with no
  // terminator added), then `hostNameResult` is returned.
  std::string hostNameBytes;
  int hostNameResult = 0;
  // Files: an absolute path found in `files` reads as the bytes held there; any other is read
  // from below `fileRoot` (empty: nothing else is readable).
  std::map<std::string, std::string> files;
  std::string fileRoot;
  std::vector<std::string> filesRead;

  // Virtual memory.
  int pageSizeResult = 0;
  uint32_t pageSizeValue = 4096;
  int vmStatisticsResult = 0;
  uint32_t vmRecord[15] = {};
  int vmStatisticsCalls = 0;

  // sysctl {6,3}; sysctlbyname by name (a missing name fails).
  int ncpuResult = 0;
  int32_t ncpu = 1;
  std::map<std::string, int32_t> sysctlValues;
  std::vector<std::string> sysctlNamesAsked;  // every sysctlbyname name, in order

  // CPUID leaves; an unset leaf reads as zeros.
  std::map<uint32_t, CpuidRegisters> cpuidLeaves;
  std::vector<uint32_t> cpuidLog;
  std::vector<uint32_t> cpuidSubleafLog;  // the ECX value of each call, in order

  uint32_t processors = 1;
  int16_t currentSpeed = 0, minimumSpeed = 0, maximumSpeed = 0;

  // The registry; `registryBuilds` counts how often it was asked for.
  Registry registryTree;
  int registryBuilds = 0;
  // The master port's result code (0: it can be had).
  int masterPortResult = 0;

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

  int16_t gestalt(uint32_t selector, int32_t* response) override;
  std::optional<std::string> userName(bool shortName) override;
  std::optional<std::string> machineName() override;
  int hostName(char* buffer, size_t size) override;
  std::optional<std::string> readFile(const std::string& path) override;
  int pageSize(uint32_t* size) override;
  int vmStatistics(uint32_t record[15]) override;
  int sysctl(const int* name, unsigned nameLength, void* value, size_t* size) override;
  int sysctlByName(const char* name, void* value, size_t* size) override;
  CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) override;
  uint32_t processorCount() override;
  int16_t processorSpeed(ProcessorSpeedKind kind) override;
  Registry registry(std::string_view className) override;
  int ioMasterPort() override;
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
