// Gestalt, answered from the machine's facts: each selector is decoded here into the fact it
// reports, in the selector's unit and width. A selector whose fact the machine lacks fails as an
// unknown selector does on the platform; so does every selector no query asks.
#include <algorithm>
#include <limits>

#include "CoreServices/CoreServices.h"
#include "machine/machine.h"

namespace {

// An unsigned 32-bit answer; a figure beyond 32 bits is clamped to 0xFFFFFFFF.
SInt32 unsigned32(uint64_t value) {
  return static_cast<SInt32>(static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max())));
}

// A signed 32-bit answer; a figure beyond it is clamped to INT32_MAX.
SInt32 signed32(uint64_t value) {
  return static_cast<SInt32>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

// One decimal digit of 'sysv', which gives each part of the release as one digit (two for the
// major number): 10.4.11 reads 0x1049.
uint32_t digit(int32_t n) { return static_cast<uint32_t>(std::clamp(n, 0, 9)); }

std::optional<SInt32> answer(kvx::platform::Machine& m, OSType selector) {
  switch (selector) {
    case FourCC("ramm"):  // whole megabytes; clamped to 0xFFFFFFFF (beyond 4 PB)
      if (auto bytes = m.physicalMemoryBytes()) return unsigned32(*bytes / (1024 * 1024));
      return std::nullopt;
    case FourCC("ram "):  // bytes; clamped to 0xFFFFFFFF from 4 GB of RAM on
      if (auto bytes = m.physicalMemoryBytes()) return unsigned32(*bytes);
      return std::nullopt;
    case FourCC("lram"):  // bytes, clamped the same way
      if (auto bytes = m.logicalMemoryBytes()) return unsigned32(*bytes);
      return std::nullopt;
    case FourCC("cput"):
      if (auto code = m.processorTypeCode()) return static_cast<SInt32>(*code);
      return std::nullopt;
    case FourCC("mclk"):  // megahertz, rounded; clamped to INT32_MAX (never reached in practice)
      if (auto hz = m.processorClockHz()) return signed32(*hz / 1000000 + (*hz % 1000000 >= 500000));
      return std::nullopt;
    case FourCC("pclk"):  // hertz; clamped to INT32_MAX, which any clock above 2.147 GHz reaches
      if (auto hz = m.processorClockHz()) return signed32(*hz);
      return std::nullopt;
    case FourCC("bclm"):  // the bus clock: megahertz, rounded, and hertz, as the processor's
      if (auto hz = m.busClockHz()) return signed32(*hz / 1000000 + (*hz % 1000000 >= 500000));
      return std::nullopt;
    case FourCC("bclk"):
      if (auto hz = m.busClockHz()) return signed32(*hz);
      return std::nullopt;
    case FourCC("sys1"):
      if (auto v = m.systemVersion()) return v->major;
      return std::nullopt;
    case FourCC("sys2"):
      if (auto v = m.systemVersion()) return v->minor;
      return std::nullopt;
    case FourCC("sys3"):
      if (auto v = m.systemVersion()) return v->bugFix;
      return std::nullopt;
    case FourCC("sysv"):
      if (auto v = m.systemVersion()) {
        uint32_t major = static_cast<uint32_t>(std::clamp(v->major, 0, 99));
        return static_cast<SInt32>((major / 10) << 12 | (major % 10) << 8 | digit(v->minor) << 4 | digit(v->bugFix));
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

OSErr Gestalt(OSType selector, SInt32* response) {
  if (!response) return gestaltUndefSelectorErr;
  std::optional<SInt32> value = answer(kvx::platform::machine(), selector);
  if (!value) return gestaltUndefSelectorErr;
  *response = *value;
  return noErr;
}
