// The running Linux machine as the source of the stand-in's facts. Each group of facts is
// defined in its own file of this folder.
#pragma once

#include "machine.h"

namespace kvx::platform {

class LinuxMachine final : public Machine {
 public:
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

  std::vector<Display> displays() override;
  bool hasAcceleratedPixelFormat(uint32_t displayMask) override;
  bool canCreateContext() override;
  std::string glExtensions() override;
  std::optional<std::string> frameworksFolder(int16_t domain) override;
};

LinuxMachine& linuxMachine();

// At most the first `limit` bytes of a file: for kernel files that are costly to produce whole
// when only their start is wanted (/proc/cpuinfo lists every processor).
std::optional<std::string> readFileHead(const std::string& path, size_t limit);

}  // namespace kvx::platform
