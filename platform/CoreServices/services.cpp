// Core Services: the user and machine names, and the processor calls of Multiprocessing
// Services, answered by the machine (Gestalt is in gestalt.cpp).
#include <cmath>
#include <limits>

#include "CoreFoundation/object.h"
#include "CoreServices/CoreServices.h"
#include "machine/machine.h"

using kvx::platform::machine;
using kvx::platform::ProcessorSpeedKind;

namespace {
// A name as a new platform string; null when there is none, it is empty or it is not UTF-8.
CFStringRef copyName(const std::optional<std::string>& name) {
  if (!name || name->empty()) return nullptr;
  return kvx::cf::makeString(*name);
}
}  // namespace

CFStringRef CSCopyUserName(Boolean useShortName) { return copyName(machine().userName(useShortName != 0)); }

CFStringRef CSCopyMachineName() { return copyName(machine().machineName()); }

// The call has no failure signal: a count that cannot be read gives 0.
UInt32 MPProcessors() { return machine().processorCount().value_or(0); }

namespace {
// A speed in MHz as a signed 16-bit figure, rounded; a clock above 32767 MHz is clamped to
// INT16_MAX. Nothing known gives 0: the calls have no failure signal.
SInt16 speed(ProcessorSpeedKind kind) {
  std::optional<double> mhz = machine().processorSpeedMHz(kind);
  if (!mhz) return 0;
  double rounded = std::round(*mhz);
  if (rounded >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  return static_cast<SInt16>(rounded);
}
}  // namespace

SInt16 CurrentProcessorSpeed() { return speed(ProcessorSpeedKind::Current); }
SInt16 MinimumProcessorSpeed() { return speed(ProcessorSpeedKind::Minimum); }
SInt16 MaximumProcessorSpeed() { return speed(ProcessorSpeedKind::Maximum); }
