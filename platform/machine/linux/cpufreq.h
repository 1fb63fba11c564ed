// The processor's clocks on the Linux machine: the cpufreq figures of the fastest processor and
// /proc/cpuinfo's, and the clock that Gestalt reports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::platform {
class LinuxMachine;
}

namespace kvx::platform::sysfacts {

// cpufreq figures, in kHz.
enum class Cpufreq { ScalingCurrent, HardwareMinimum, HardwareMaximum };

// The cpufreq folder of the fastest online processor: of the policies
// (/sys/devices/system/cpu/cpufreq/policyN), the one with the highest cpuinfo_max_freq, the
// lowest-numbered among equals (a policy whose processors are all off line cannot be read); cpu0's
// cpufreq folder where no policy gives a maximum. `maxKHz` is that maximum when a policy gave it;
// `present` is false on a machine without cpufreq (no folder for cpu0), whose figures are absent.
struct CpufreqFolder {
  std::string folder;
  std::optional<uint64_t> maxKHz;
  bool present = false;
};
CpufreqFolder fastestCpufreq(LinuxMachine& m);

// A cpufreq figure of a folder made by fastestCpufreq, in kHz; 0 counts as unknown.
std::optional<uint64_t> cpufreqKHz(LinuxMachine& m, const CpufreqFolder& at, Cpufreq which);

// The "cpu MHz" line of the first processor in /proc/cpuinfo.
std::optional<double> cpuinfoMHz(LinuxMachine& m);

// The nominal clock of a cpufreq folder made by fastestCpufreq, in kHz, where the driver gives
// one apart from its maximum: intel_pstate's base_frequency, ACPI CPPC's nominal_freq (amd-pstate,
// cppc_cpufreq), the state below acpi-cpufreq's turbo state. `source`, if given, names the file.
std::optional<uint64_t> nominalKHz(LinuxMachine& m, const CpufreqFolder& at, std::string* source = nullptr);

// The processor's clock in Hz, the nominal clock that the platform reports: the fastest
// processor's nominal clock from cpufreq, else its hardware maximum, else the current scaling
// clock, else /proc/cpuinfo. `source`, if given, names the file that gave it.
std::optional<uint64_t> processorClockHz(LinuxMachine& m, std::string* source = nullptr);

}  // namespace kvx::platform::sysfacts
