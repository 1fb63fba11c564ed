#include "machine/fake/fake_machine.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "System/MacTypes.h"
#include "calls/faults.h"

namespace kvx::platform {

int FakeMachine::gestaltCalls(uint32_t selector) const {
  return static_cast<int>(std::count(gestaltLog.begin(), gestaltLog.end(), selector));
}

int16_t FakeMachine::gestalt(uint32_t selector, int32_t* response) {
  gestaltLog.push_back(selector);
  if (faults::crossing()) return gestaltUndefSelectorErr;
  auto it = gestaltAnswers.find(selector);
  if (it == gestaltAnswers.end()) return gestaltUndefSelectorErr;
  *response = it->second;
  return noErr;
}

std::optional<std::string> FakeMachine::userName(bool shortName) {
  ++userNameCalls;
  if (faults::crossing()) return std::nullopt;
  return shortName ? shortUserName : fullUserName;
}

std::optional<std::string> FakeMachine::machineName() {
  ++machineNameCalls;
  if (faults::crossing()) return std::nullopt;
  return computerName;
}

int FakeMachine::hostName(char* buffer, size_t size) {
  if (faults::crossing()) return -1;
  std::memcpy(buffer, hostNameBytes.data(), std::min(size, hostNameBytes.size()));
  return hostNameResult;
}

std::optional<std::string> FakeMachine::readFile(const std::string& path) {
  filesRead.push_back(path);
  if (faults::crossing()) return std::nullopt;
  if (auto held = files.find(path); held != files.end()) return held->second;
  if (fileRoot.empty()) return std::nullopt;
  std::ifstream in(fileRoot + path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int FakeMachine::pageSize(uint32_t* size) {
  if (faults::crossing()) return KERN_FAILURE;
  if (pageSizeResult == 0) *size = pageSizeValue;
  return pageSizeResult;
}

int FakeMachine::vmStatistics(uint32_t record[15]) {
  ++vmStatisticsCalls;
  if (faults::crossing()) return KERN_FAILURE;
  if (vmStatisticsResult == 0) std::memcpy(record, vmRecord, sizeof vmRecord);
  return vmStatisticsResult;
}

int FakeMachine::sysctl(const int* name, unsigned nameLength, void* value, size_t* size) {
  if (faults::crossing()) return -1;
  if (nameLength != 2 || name[0] != 6 || name[1] != 3 || ncpuResult != 0 || *size < sizeof ncpu) return -1;
  std::memcpy(value, &ncpu, sizeof ncpu);
  *size = sizeof ncpu;
  return 0;
}

int FakeMachine::sysctlByName(const char* name, void* value, size_t* size) {
  sysctlNamesAsked.emplace_back(name);
  if (faults::crossing()) return -1;
  auto it = sysctlValues.find(name);
  if (it == sysctlValues.end() || *size < sizeof(int32_t)) return -1;
  std::memcpy(value, &it->second, sizeof(int32_t));
  *size = sizeof(int32_t);
  return 0;
}

CpuidRegisters FakeMachine::cpuid(uint32_t leaf, uint32_t subleaf) {
  cpuidLog.push_back(leaf);
  cpuidSubleafLog.push_back(subleaf);
  auto it = cpuidLeaves.find(leaf);
  return it == cpuidLeaves.end() ? CpuidRegisters{} : it->second;
}

uint32_t FakeMachine::processorCount() { return faults::crossing() ? 0 : processors; }

int16_t FakeMachine::processorSpeed(ProcessorSpeedKind kind) {
  if (faults::crossing()) return 0;
  switch (kind) {
    case ProcessorSpeedKind::Current: return currentSpeed;
    case ProcessorSpeedKind::Minimum: return minimumSpeed;
    case ProcessorSpeedKind::Maximum: return maximumSpeed;
  }
  return 0;
}

Registry FakeMachine::registry(std::string_view) {
  ++registryBuilds;
  if (faults::crossing()) return {};
  return registryTree;
}

std::vector<Display> FakeMachine::displays() {
  ++displayScans;
  if (faults::crossing()) return {};
  return displayList;
}
bool FakeMachine::hasAcceleratedPixelFormat(uint32_t) { return !faults::crossing() && acceleratedPixelFormat; }
bool FakeMachine::canCreateContext() { return !faults::crossing() && contextCreates; }
std::string FakeMachine::glExtensions() {
  if (faults::crossing()) return {};
  return extensions;
}
int FakeMachine::ioMasterPort() { return faults::crossing() ? KERN_FAILURE : masterPortResult; }

std::optional<std::string> FakeMachine::frameworksFolder(int16_t domain, bool create) {
  frameworkDomainsAsked.push_back(domain);
  frameworkCreateAsked.push_back(create);
  if (faults::crossing()) return std::nullopt;
  return frameworks;
}

}  // namespace kvx::platform
