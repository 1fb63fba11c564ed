// Core Services: Gestalt, the user and machine names, and the processor calls of
// Multiprocessing Services, answered by the machine.
#include <limits>

#include "CoreFoundation/object.h"
#include "CoreServices/CoreServices.h"
#include "machine/machine.h"

using kvx::platform::machine;
using kvx::platform::ProcessorSpeedKind;

OSErr Gestalt(OSType selector, SInt32* response) {
  if (!response) return gestaltUndefSelectorErr;
  return machine().gestalt(selector, response);
}

namespace {
// A name as a new platform string; null when there is none, it is empty or it is not UTF-8.
CFStringRef copyName(const std::optional<std::string>& name) {
  if (!name || name->empty()) return nullptr;
  return kvx::cf::makeString(*name);
}
}  // namespace

CFStringRef CSCopyUserName(Boolean useShortName) { return copyName(machine().userName(useShortName != 0)); }

CFStringRef CSCopyMachineName() { return copyName(machine().machineName()); }

UInt32 MPProcessors() { return machine().processorCount(); }

SInt16 CurrentProcessorSpeed() { return machine().processorSpeed(ProcessorSpeedKind::Current); }
SInt16 MinimumProcessorSpeed() { return machine().processorSpeed(ProcessorSpeedKind::Minimum); }
SInt16 MaximumProcessorSpeed() { return machine().processorSpeed(ProcessorSpeedKind::Maximum); }
