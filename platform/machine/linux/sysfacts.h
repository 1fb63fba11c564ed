// Facts of the Linux machine that more than one service reports (Gestalt and the memory and
// processor calls), and what a machine keeps between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace kvx::platform {
class LinuxMachine;
}

namespace kvx::platform::sysfacts {

// a * b, or the largest 64-bit figure where the product does not fit.
constexpr uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// Total usable RAM in bytes (sysinfo).
std::optional<uint64_t> totalRamBytes();

// cpufreq figures of the first online processor, in kHz.
enum class Cpufreq { ScalingCurrent, HardwareMinimum, HardwareMaximum };
std::optional<uint64_t> cpufreqKHz(LinuxMachine& m, Cpufreq which);

// The "cpu MHz" line of the first processor in /proc/cpuinfo.
std::optional<double> cpuinfoMHz(LinuxMachine& m);

// The processor's clock in Hz: the hardware maximum from cpufreq (the nominal clock that the
// platform reports), else the current scaling clock, else /proc/cpuinfo.
std::optional<uint64_t> processorClockHz(LinuxMachine& m);

// A kernel figure in decimal digits, surrounding blanks allowed; nullopt for anything else (a
// sign, a fraction, trailing text). A figure beyond 64 bits saturates.
std::optional<uint64_t> decimalFigure(std::string_view text);
// A decimal number as /proc/cpuinfo writes it ("1795.497"; an exponent is read too), whatever
// the process's locale; nullopt when it is not one, is not finite, or is not above 0.
std::optional<double> positiveDecimal(std::string_view text);

// The number of processors in a kernel CPU list ("0-3,5\n" holds 5); nullopt when the text is
// not such a list.
std::optional<uint32_t> cpuListCount(std::string_view text);

// The assignments of an environment file (/etc/machine-info), in file order, unquoted.
std::vector<std::pair<std::string, std::string>> environmentAssignments(std::string_view text);
// Whether a text is well-formed UTF-8 without a zero byte.
bool validUtf8(std::string_view s);

// The accelerated OpenGL renderer that EGL offers without a display server, asked afresh; the
// machine keeps the first answer for the process.
struct GLProbe {
  bool accelerated = false;
  std::string extensions;
};
GLProbe probeGL();

// What a Linux machine keeps between calls: facts that cannot change while the system runs and
// the display identifiers it has handed out.
struct Kept {
  // Filled once under `fillLock`, then read without it once the flag is set (an acquire load is
  // all a later call pays; std::call_once costs thread-local stores at every call).
  std::mutex fillLock;

  // The processor's brand leaves, 0x80000000 and 0x80000002 to 0x80000004.
  std::atomic<bool> brandKept{false};
  CpuidRegisters brand[4];

  // One identifier per output name (card1-HDMI-A-1), handed out in the order first seen, so
  // identifiers are unique across cards and stable between scans.
  std::mutex displayLock;
  std::map<std::string, uint32_t> displayIds;
  // The OpenGL masks of the displays of the last scan, for the pixel-format check.
  std::atomic<bool> scanned{false};
  std::atomic<uint32_t> shownMasks{0};
  std::atomic<bool> anyShown{false};
  // Whether that scan found a render node of a hardware driver: without one, EGL could offer
  // only a software rasteriser, so it is not loaded at all.
  std::atomic<bool> hardwareRenderNode{false};

  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept();
};

}  // namespace kvx::platform::sysfacts
