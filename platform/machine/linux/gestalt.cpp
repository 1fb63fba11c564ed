// Gestalt on Linux. Linux has no Mac OS version and reports no bus clock, so those selectors fail
// as an unknown selector does on the platform; memory and processor selectors answer from the
// kernel.
#include <algorithm>
#include <limits>

#include "CoreServices/CoreServices.h"
#include "machine/linux/cpufreq.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/memory.h"

namespace kvx::platform {

namespace {

// An unsigned 32-bit answer; a figure beyond 32 bits is clamped to 0xFFFFFFFF.
int32_t unsigned32(uint64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max())));
}

// A signed 32-bit answer; a figure beyond it is clamped to INT32_MAX.
int32_t signed32(uint64_t value) {
  return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

std::optional<int32_t> answer(LinuxMachine& m, uint32_t selector) {
  switch (selector) {
    case FourCC("ramm"):  // whole megabytes; clamped to 0xFFFFFFFF (beyond 4 PB)
      if (auto bytes = sysfacts::totalRamBytes()) return unsigned32(*bytes / (1024 * 1024));
      return std::nullopt;
    case FourCC("ram "):  // bytes; clamped to 0xFFFFFFFF from 4 GB of RAM on
    // The logical memory size is the memory that the system maps for programs. On the platform's
    // releases that have this plug-in's queries it equals the physical size; swap space is not
    // part of it, so Linux reports the physical size too, clamped the same way.
    case FourCC("lram"):
      if (auto bytes = sysfacts::totalRamBytes()) return unsigned32(*bytes);
      return std::nullopt;
    case FourCC("cput"):
      // The generic x86 code: it names the family without claiming a particular Pentium model,
      // which Linux cannot tell in the platform's terms. ARM and other processors have no code.
      if (m.architecture() == Architecture::X86) return static_cast<int32_t>(FourCC("ixxx"));
      return std::nullopt;
    case FourCC("mclk"):  // megahertz, rounded; clamped to INT32_MAX (never reached in practice)
      if (auto hz = sysfacts::processorClockHz(m)) return signed32(*hz / 1000000 + (*hz % 1000000 >= 500000));
      return std::nullopt;
    case FourCC("pclk"):  // hertz; clamped to INT32_MAX, which any clock above 2.147 GHz reaches
      if (auto hz = sysfacts::processorClockHz(m)) return signed32(*hz);
      return std::nullopt;
    default:  // 'sys1' 'sys2' 'sys3' 'sysv' 'bclm' 'bclk' and every other selector
      return std::nullopt;
  }
}

}  // namespace

int16_t LinuxMachine::gestalt(uint32_t selector, int32_t* response) {
  std::optional<int32_t> value = answer(*this, selector);
  if (!value) return gestaltUndefSelectorErr;
  *response = *value;
  return 0;
}

}  // namespace kvx::platform
