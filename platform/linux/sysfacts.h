// Facts of the Linux machine that more than one service reports (Gestalt and the memory and
// processor calls), each read afresh at every call.
#pragma once

#include <cstdint>
#include <optional>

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

}  // namespace kvx::platform::sysfacts
