// Processor facts of the Linux machine: the online processor count, the x86 type numbers, the
// CPUID instruction and the clock from cpufreq or /proc/cpuinfo.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "machine/linux/linux_machine.h"
#include "machine/linux/sysfacts.h"
#include "machine/linux/text.h"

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

// The online processor count as glibc's sysconf(_SC_NPROCESSORS_ONLN) gives it.
uint32_t sysconfProcessors() {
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
  return sysfacts::decimalFigure(*text);
}

constexpr std::string_view kCpufreq = "/sys/devices/system/cpu/cpu0/cpufreq";

}  // namespace

std::optional<uint64_t> sysfacts::decimalFigure(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

std::optional<double> sysfacts::positiveDecimal(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    return std::nullopt;
  return value;
}

std::optional<uint32_t> sysfacts::cpuListCount(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  uint64_t count = 0;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view range = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // a trailing comma
    size_t dash = range.find('-');
    auto number = [](std::string_view digits) -> std::optional<uint64_t> {
      if (trimmed(digits).size() != digits.size()) return std::nullopt;  // no blanks inside the list
      return decimalFigure(digits);
    };
    std::optional<uint64_t> first = number(range.substr(0, dash));
    std::optional<uint64_t> last = dash == std::string_view::npos ? first : number(range.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    count += *last - *first + 1;
    if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  }
  return static_cast<uint32_t>(count);
}

std::optional<uint64_t> sysfacts::cpufreqKHz(LinuxMachine& m, Cpufreq which) {
  const char* file = which == Cpufreq::ScalingCurrent    ? "/scaling_cur_freq"
                     : which == Cpufreq::HardwareMinimum ? "/cpuinfo_min_freq"
                                                         : "/cpuinfo_max_freq";
  std::optional<uint64_t> kHz = readNumber(m, std::string(kCpufreq) + file);
  if (kHz && *kHz == 0) return std::nullopt;
  return kHz;
}

std::optional<double> sysfacts::cpuinfoMHz(LinuxMachine& m) {
  // Only the head is read, so the kernel formats the first processor's record alone.
  std::optional<std::string> content = m.readHead("/proc/cpuinfo", bounds::kCpuinfoHead);
  if (!content) return std::nullopt;
  std::string_view text(*content);
  for (std::string_view line : lines(text)) {
    if (line.substr(0, 7) != "cpu MHz") continue;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return positiveDecimal(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::optional<uint64_t> sysfacts::processorClockHz(LinuxMachine& m) {
  // Without a cpufreq folder neither of its files is tried.
  if (::access(m.path(kCpufreq).c_str(), F_OK) == 0) {
    if (auto kHz = cpufreqKHz(m, Cpufreq::HardwareMaximum)) return saturatingProduct(*kHz, 1000);
    if (auto kHz = cpufreqKHz(m, Cpufreq::ScalingCurrent)) return saturatingProduct(*kHz, 1000);
  }
  if (auto mhz = cpuinfoMHz(m)) {
    double hz = std::round(*mhz * 1e6);
    return hz >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(hz);
  }
  return std::nullopt;
}

int LinuxMachine::sysctl(const int* name, unsigned nameLength, void* value, size_t* size) {
  if (nameLength == 2 && name[0] == 6 && name[1] == 3) {  // CTL_HW, HW_NCPU
    uint32_t n = processorCount();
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

namespace {

CpuidRegisters executeCpuid(uint32_t leaf, uint32_t subleaf) {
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

// The brand leaves' place in the kept table, or -1 for any other leaf.
int brandSlot(uint32_t leaf) {
  if (leaf == 0x80000000u) return 0;
  if (leaf >= 0x80000002u && leaf <= 0x80000004u) return static_cast<int>(leaf - 0x80000001u);
  return -1;
}

}  // namespace

// The brand leaves do not change while the system runs (and ignore ECX), so they are executed
// once per machine; every other leaf is executed at each call.
CpuidRegisters LinuxMachine::cpuid(uint32_t leaf, uint32_t subleaf) {
  int slot = brandSlot(leaf);
  if (slot < 0) return executeCpuid(leaf, subleaf);
  sysfacts::Kept& kept = *kept_;
  if (!kept.brandKept.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(kept.fillLock);
    if (!kept.brandKept.load(std::memory_order_relaxed)) {
      kept.brand[0] = executeCpuid(0x80000000u, 0);
      for (uint32_t l = 0x80000002u; l <= 0x80000004u; ++l) kept.brand[brandSlot(l)] = executeCpuid(l, 0);
      kept.brandKept.store(true, std::memory_order_release);
    }
  }
  return kept.brand[slot];
}

// The online processors from the kernel's list, read at each call (a descriptor kept between
// calls could be closed and its number reused by the host); sysconf where it cannot be read.
uint32_t LinuxMachine::processorCount() {
  if (auto text = read("/sys/devices/system/cpu/online", bounds::kAttribute))
    if (auto n = sysfacts::cpuListCount(*text)) return *n;
  return sysconfProcessors();
}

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
