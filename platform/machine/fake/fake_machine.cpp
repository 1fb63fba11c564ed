/*
 * Answers questions about the machine from values a test has set, and records that each was asked.
 * Most facts pass through one helper, which logs the ask, gives the fault hook its chance to fail
 * it, and only then hands back the stored value. Names, files, the registry and the Frameworks
 * folder follow the same order with counters or logs of their own. A failed ask gives the empty
 * result of its type: nullopt, false, or an empty container.
 */
#include "machine/fake/fake_machine.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "calls/faults.h"

namespace kvx::platform {

int FakeMachine::asks(Fact fact) const { return static_cast<int>(std::count(asked.begin(), asked.end(), fact)); }

namespace {
// An ask of a fact: noted, then a crossing, which fails it or throws when a fault is armed there.
template <typename T>
std::optional<T> ask(std::vector<FakeMachine::Fact>& log, FakeMachine::Fact fact, const std::optional<T>& value) {
  // Logged before the crossing, so an ask that fails or throws there still counts in asks().
  log.push_back(fact);
  if (faults::crossing()) return std::nullopt;
  return value;
}
}  // namespace

std::optional<uint64_t> FakeMachine::physicalMemoryBytes() { return ask(asked, Fact::PhysicalMemory, physicalMemory); }
std::optional<uint64_t> FakeMachine::logicalMemoryBytes() { return ask(asked, Fact::LogicalMemory, logicalMemory); }
std::optional<uint32_t> FakeMachine::pageSize() { return ask(asked, Fact::PageSize, pageSizeBytes); }
std::optional<uint64_t> FakeMachine::freePages() { return ask(asked, Fact::FreePages, freePageCount); }
std::optional<SystemVersion> FakeMachine::systemVersion() { return ask(asked, Fact::SystemVersion, version); }
std::optional<std::string> FakeMachine::hostName() { return ask(asked, Fact::HostName, host); }
std::optional<uint64_t> FakeMachine::processorClockHz() { return ask(asked, Fact::ProcessorClock, processorClock); }
std::optional<uint64_t> FakeMachine::busClockHz() { return ask(asked, Fact::BusClock, busClock); }
std::optional<uint32_t> FakeMachine::processorTypeCode() { return ask(asked, Fact::ProcessorType, processorType); }
std::optional<int32_t> FakeMachine::machCpuType() { return ask(asked, Fact::MachCpuType, cpuType); }
std::optional<int32_t> FakeMachine::machCpuSubtype() { return ask(asked, Fact::MachCpuSubtype, cpuSubtype); }
std::optional<uint32_t> FakeMachine::processorCount() { return ask(asked, Fact::ProcessorCount, processors); }

// The three kinds share one Fact: asking for Current and then Maximum makes
// asks(Fact::ProcessorSpeed) 2.
std::optional<double> FakeMachine::processorSpeedMHz(ProcessorSpeedKind kind) {
  switch (kind) {
    case ProcessorSpeedKind::Current: return ask(asked, Fact::ProcessorSpeed, currentSpeed);
    case ProcessorSpeedKind::Minimum: return ask(asked, Fact::ProcessorSpeed, minimumSpeed);
    case ProcessorSpeedKind::Maximum: return ask(asked, Fact::ProcessorSpeed, maximumSpeed);
  }
  return std::nullopt;
}

// The plain bool is wrapped so that it can go through ask(); an ask failed there reads as false,
// just like an unavailable port.
bool FakeMachine::masterPortAvailable() {
  return ask(asked, Fact::MasterPort, std::optional<bool>(masterPort)).value_or(false);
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

std::optional<std::string> FakeMachine::readFile(const std::string& path) {
  filesRead.push_back(path);
  if (faults::crossing()) return std::nullopt;
  // A held entry wins over the disk, and one with empty bytes reads as an empty file, not as a
  // missing one.
  if (auto held = files.find(path); held != files.end()) return held->second;
  if (fileRoot.empty()) return std::nullopt;
  // Joined as plain text: root "/tmp/r" and path "/proc/cpuinfo" open "/tmp/r/proc/cpuinfo".
  std::ifstream in(fileRoot + path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Registers are found by leaf alone, so every subleaf of a leaf reads the same; both logs grow
// together, so equal positions belong to one call.
CpuidRegisters FakeMachine::cpuid(uint32_t leaf, uint32_t subleaf) {
  cpuidLog.push_back(leaf);
  cpuidSubleafLog.push_back(subleaf);
  auto it = cpuidLeaves.find(leaf);
  return it == cpuidLeaves.end() ? CpuidRegisters{} : it->second;
}

// The class name is ignored: the whole tree comes back for any look-up.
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
// The crossing stands first in the && so that it happens even when the flag is false.
bool FakeMachine::hasAcceleratedPixelFormat(uint32_t) { return !faults::crossing() && acceleratedPixelFormat; }
bool FakeMachine::canCreateContext() { return !faults::crossing() && contextCreates; }
std::string FakeMachine::glExtensions() {
  if (faults::crossing()) return {};
  return extensions;
}

std::optional<std::string> FakeMachine::frameworksFolder(int16_t domain, bool create) {
  // Both logs are filled before the crossing, which keeps them paired by position even if it
  // throws.
  frameworkDomainsAsked.push_back(domain);
  frameworkCreateAsked.push_back(create);
  if (faults::crossing()) return std::nullopt;
  return frameworks;
}

}  // namespace kvx::platform
