// Processor facts of the Linux machine: the online processor count, the x86 type numbers, the
// CPUID instruction and the clock from cpufreq or /proc/cpuinfo.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "linux/linux_machine.h"
#include "linux/text.h"
#include "linux/sysfacts.h"

namespace kvx::platform {

namespace {

// Mach's numbering of the x86 family: CPU_TYPE_X86 is 7, and the generic subtype that claims no
// particular model, CPU_SUBTYPE_X86_ALL, is 3. Linux gives no Mach subtype, so the generic one
// is reported rather than a model guessed from CPUID.
constexpr int32_t kCpuTypeX86 = 7;
constexpr int32_t kCpuSubtypeX86All = 3;

constexpr bool kIsX86 =
#if defined(__i386__) || defined(__x86_64__)
    true;
#else
    false;
#endif

uint32_t onlineProcessors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 0;
  return static_cast<uint32_t>(std::min<long>(n, std::numeric_limits<int32_t>::max()));
}

int writeInt32(int32_t value, void* out, size_t* size) {
  if (!out) {  // a null buffer asks for the value's size
    *size = sizeof value;
    return 0;
  }
  if (*size < sizeof value) return -1;
  std::memcpy(out, &value, sizeof value);
  *size = sizeof value;
  return 0;
}

std::optional<uint64_t> readNumber(LinuxMachine& m, const std::string& path) {
  std::optional<std::string> text = attribute(m, path);
  if (!text) return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text->c_str(), &end, 10);
  if (end == text->c_str()) return std::nullopt;
  return static_cast<uint64_t>(value);
}

}  // namespace

std::optional<uint64_t> sysfacts::cpufreqKHz(LinuxMachine& m, Cpufreq which) {
  const char* file = which == Cpufreq::ScalingCurrent    ? "scaling_cur_freq"
                     : which == Cpufreq::HardwareMinimum ? "cpuinfo_min_freq"
                                                         : "cpuinfo_max_freq";
  std::optional<uint64_t> kHz = readNumber(m, std::string("/sys/devices/system/cpu/cpu0/cpufreq/") + file);
  if (kHz && *kHz == 0) return std::nullopt;
  return kHz;
}

std::optional<double> sysfacts::cpuinfoMHz(LinuxMachine& m) {
  // The first processor's block comes first; the rest of the file is not produced.
  std::optional<std::string> content = m.readHead("/proc/cpuinfo", bounds::kCpuinfoHead);
  if (!content) return std::nullopt;
  std::string_view text(*content);
  for (std::string_view line : lines(text)) {
    if (line.substr(0, 7) != "cpu MHz") continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string number(line.substr(colon + 1));
    char* rest = nullptr;
    double mhz = std::strtod(number.c_str(), &rest);
    if (rest == number.c_str() || !std::isfinite(mhz) || mhz <= 0) return std::nullopt;
    return mhz;
  }
  return std::nullopt;
}

std::optional<uint64_t> sysfacts::processorClockHz(LinuxMachine& m) {
  if (auto kHz = cpufreqKHz(m, Cpufreq::HardwareMaximum)) return saturatingProduct(*kHz, 1000);
  if (auto kHz = cpufreqKHz(m, Cpufreq::ScalingCurrent)) return saturatingProduct(*kHz, 1000);
  if (auto mhz = cpuinfoMHz(m)) {
    double hz = std::round(*mhz * 1e6);
    return hz >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(hz);
  }
  return std::nullopt;
}

int LinuxMachine::sysctl(const int* name, unsigned nameLength, void* value, size_t* size) {
  if (nameLength == 2 && name[0] == 6 && name[1] == 3) {  // CTL_HW, HW_NCPU
    uint32_t n = onlineProcessors();
    if (n == 0) return -1;
    return writeInt32(static_cast<int32_t>(n), value, size);
  }
  return -1;
}

int LinuxMachine::sysctlByName(const char* name, void* value, size_t* size) {
  if (!kIsX86) return -1;  // other processors have other Mach numbers, which are not given here
  std::string_view key(name);
  if (key == "hw.cputype") return writeInt32(kCpuTypeX86, value, size);
  if (key == "hw.cpusubtype") return writeInt32(kCpuSubtypeX86All, value, size);
  return -1;
}

CpuidRegisters LinuxMachine::cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r;
#if defined(__i386__) || defined(__x86_64__)
  // The instruction itself: the compiler's <cpuid.h> is hidden here by the stand-in's own header.
  __asm__ __volatile__("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
#else
  (void)leaf;
  (void)subleaf;
#endif
  return r;
}

uint32_t LinuxMachine::processorCount() { return onlineProcessors(); }

// Speeds in MHz as a signed 16-bit figure; a clock above 32767 MHz is clamped to INT16_MAX.
// Nothing known gives 0: the calls have no failure signal.
int16_t LinuxMachine::processorSpeed(ProcessorSpeedKind kind) {
  std::optional<double> mhz;
  using sysfacts::Cpufreq;
  switch (kind) {
    case ProcessorSpeedKind::Current:
      if (auto kHz = sysfacts::cpufreqKHz(*this, Cpufreq::ScalingCurrent)) mhz = *kHz / 1000.0;
      else mhz = sysfacts::cpuinfoMHz(*this);
      break;
    case ProcessorSpeedKind::Minimum:
      if (auto kHz = sysfacts::cpufreqKHz(*this, Cpufreq::HardwareMinimum)) mhz = *kHz / 1000.0;
      break;
    case ProcessorSpeedKind::Maximum:
      if (auto kHz = sysfacts::cpufreqKHz(*this, Cpufreq::HardwareMaximum)) mhz = *kHz / 1000.0;
      break;
  }
  if (!mhz) return 0;
  double rounded = std::round(*mhz);
  if (rounded >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(rounded);
}

}  // namespace kvx::platform
