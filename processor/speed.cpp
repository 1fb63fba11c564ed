// Processor and bus clocks and the number of processors.
#include "CoreServices/CoreServices.h"
#include "System/sysctl.h"
#include "host/queries.h"

namespace {

// A clock from its megahertz selector, else its hertz selector, as a signed figure in hertz.
double clockHz(OSType megahertz, OSType hertz) {
  SInt32 response = 0;
  if (Gestalt(megahertz, &response) == noErr) return static_cast<double>(response) * 1000000.0;
  if (Gestalt(hertz, &response) == noErr) return static_cast<double>(response);
  return -1.0;
}

}  // namespace

double rbGetCPUSpeed() { return clockHz(FourCC("mclk"), FourCC("pclk")); }

double _GetCPUSpeed() { return clockHz(FourCC("mclk"), FourCC("pclk")); }

double rbGetBusSpeed() { return clockHz(FourCC("bclm"), FourCC("bclk")); }

int32_t _GetBusSpeed() {
  SInt32 response = 0;
  if (Gestalt(FourCC("bclk"), &response) == noErr) return response;
  return -1;
}

int32_t _CurrentProcessorSpeed() { return CurrentProcessorSpeed(); }

int32_t _MinimumProcessorSpeed() { return MinimumProcessorSpeed(); }

int32_t _MaximumProcessorSpeed() { return MaximumProcessorSpeed(); }

int32_t ProcessorCount() {
  int name[2] = {CTL_HW, HW_NCPU};
  int32_t count = 0;
  size_t length = sizeof count;
  if (sysctl(name, 2, &count, &length, nullptr, 0) == -1) return 1;
  return count;
}

int32_t _GetCPUCount() { return static_cast<int32_t>(MPProcessors()); }
