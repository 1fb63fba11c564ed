// Processor facts of the Linux machine: the online processor count, the x86 type numbers, the
// CPUID instruction (on ARM, its brand leaves made from the designs' names) and the clock from
// the fastest processor's cpufreq or /proc/cpuinfo.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "machine/linux/arm_names.h"
#include "machine/linux/cpufreq.h"
#include "machine/linux/kept.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/text.h"

namespace kvx::platform {

namespace {

// Mach's numbering of the x86 family: CPU_TYPE_X86 is 7, and the generic subtype that claims no
// particular model, CPU_SUBTYPE_X86_ALL, is 3. Linux gives no Mach subtype, so the generic one
// is reported rather than a model guessed from CPUID.
constexpr int32_t kCpuTypeX86 = 7;
constexpr int32_t kCpuSubtypeX86All = 3;
// The same in Gestalt's coding: 'ixxx', the generic x86 code, names the family without claiming a
// particular Pentium model, which Linux cannot tell in the platform's terms.
constexpr uint32_t kGestaltCpuX86 = 0x69787878;  // 'ixxx'

// The online processor count as glibc's sysconf(_SC_NPROCESSORS_ONLN) gives it.
uint32_t sysconfProcessors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 0;
  return static_cast<uint32_t>(std::min<long>(n, std::numeric_limits<int32_t>::max()));
}

std::optional<uint64_t> readNumber(LinuxMachine& m, const std::string& path) {
  std::optional<std::string> text = attribute(m, path);
  if (!text) return std::nullopt;
  return sysfacts::decimalFigure(*text);
}

constexpr std::string_view kCpufreq = "/sys/devices/system/cpu/cpu0/cpufreq";
constexpr std::string_view kPolicies = "/sys/devices/system/cpu/cpufreq";

const char* cpufreqFile(sysfacts::Cpufreq which) {
  using sysfacts::Cpufreq;
  return which == Cpufreq::ScalingCurrent    ? "/scaling_cur_freq"
         : which == Cpufreq::HardwareMinimum ? "/cpuinfo_min_freq"
                                             : "/cpuinfo_max_freq";
}

std::optional<uint64_t> figureKHz(LinuxMachine& m, const std::string& folder, sysfacts::Cpufreq which) {
  std::optional<uint64_t> kHz = readNumber(m, folder + cpufreqFile(which));
  if (kHz && *kHz == 0) return std::nullopt;
  return kHz;
}

// The number of a "policyN" folder name; nullopt for any other name.
std::optional<uint64_t> policyNumber(std::string_view name) {
  if (name.substr(0, 6) != "policy" || name.size() == 6 || name.size() > 16) return std::nullopt;
  return sysfacts::decimalFigure(name.substr(6));
}

}  // namespace

sysfacts::CpufreqFolder sysfacts::fastestCpufreq(LinuxMachine& m) {
  CpufreqFolder fastest{std::string(kCpufreq), std::nullopt, false};
  // cpu0, the processor the system started on, has a cpufreq folder wherever cpufreq runs (it
  // stays while the processor is off line): without it, no policy is looked for.
  if (::access(m.path(kCpufreq).c_str(), F_OK) != 0) return fastest;
  fastest.present = true;
  std::optional<uint64_t> fastestNumber;
  Folder policies(m, kPolicies);
  while (const char* name = policies.next()) {
    std::optional<uint64_t> number = policyNumber(name);
    if (!number) continue;
    std::string folder = std::string(kPolicies) + "/" + name;
    std::optional<uint64_t> kHz = figureKHz(m, folder, Cpufreq::HardwareMaximum);
    if (!kHz) continue;  // no maximum, or every processor of the policy off line
    bool faster = !fastest.maxKHz || *kHz > *fastest.maxKHz || (*kHz == *fastest.maxKHz && *number < *fastestNumber);
    if (!faster) continue;
    fastest.folder = folder;
    fastest.maxKHz = kHz;
    fastestNumber = number;
  }
  return fastest;
}

std::optional<uint64_t> sysfacts::cpufreqKHz(LinuxMachine& m, const CpufreqFolder& at, Cpufreq which) {
  if (!at.present) return std::nullopt;
  if (which == Cpufreq::HardwareMaximum && at.maxKHz) return at.maxKHz;
  return figureKHz(m, at.folder, which);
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

namespace {

// The numbers of a kernel list of figures ("2901000 2900000 2800000 \n"); empty where any word is
// not one.
std::vector<uint64_t> figures(std::string_view text) {
  std::vector<uint64_t> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::optional<uint64_t> n = sysfacts::decimalFigure(text.substr(start, end - start));
    if (!n) return {};
    out.push_back(*n);
    at = end;
  }
  return out;
}

// The first processor of a cpufreq folder: N of ".../cpufreq/policyN", 0 of cpu0's own folder.
std::string firstProcessorOf(const std::string& folder) {
  size_t at = folder.rfind("/policy");
  return at == std::string::npos ? "0" : folder.substr(at + 7);
}

}  // namespace

std::optional<uint64_t> sysfacts::nominalKHz(LinuxMachine& m, const CpufreqFolder& at, std::string* source) {
  if (!at.present) return std::nullopt;
  // intel_pstate (with hardware P-states): the base clock, beside the turbo clock it gives as its
  // maximum.
  std::string file = at.folder + "/base_frequency";
  if (auto kHz = readNumber(m, file); kHz && *kHz > 0) {
    if (source) *source = file;
    return kHz;
  }
  // ACPI CPPC's nominal frequency, in MHz (amd-pstate's nominal clock, whose maximum is the boost
  // clock while boost is on; cppc_cpufreq's): 0 where the firmware does not give it.
  file = "/sys/devices/system/cpu/cpu" + firstProcessorOf(at.folder) + "/acpi_cppc/nominal_freq";
  if (auto mhz = readNumber(m, file); mhz && *mhz > 0) {
    if (source) *source = file + " (MHz)";
    return saturatingProduct(*mhz, 1000);
  }
  // acpi-cpufreq lists an Intel processor's turbo range as one state 1 MHz above the nominal
  // clock (2901000 beside 2900000): the nominal clock is the state below it.
  if (attribute(m, at.folder + "/scaling_driver") == std::optional<std::string>("acpi-cpufreq"))
    if (auto text = attribute(m, at.folder + "/scaling_available_frequencies")) {
      std::vector<uint64_t> states = figures(*text);
      std::sort(states.rbegin(), states.rend());
      if (states.size() >= 2 && states[0] == states[1] + 1000) {
        if (source) *source = at.folder + "/scaling_available_frequencies (below the turbo state)";
        return states[1];
      }
    }
  return std::nullopt;
}

std::optional<uint64_t> sysfacts::processorClockHz(LinuxMachine& m, std::string* source) {
  CpufreqFolder fastest = fastestCpufreq(m);
  if (auto kHz = nominalKHz(m, fastest, source)) return saturatingProduct(*kHz, 1000);
  if (auto kHz = cpufreqKHz(m, fastest, Cpufreq::HardwareMaximum)) {
    if (source) *source = fastest.folder + "/cpuinfo_max_freq";
    return saturatingProduct(*kHz, 1000);
  }
  if (auto kHz = cpufreqKHz(m, fastest, Cpufreq::ScalingCurrent)) {
    if (source) *source = fastest.folder + "/scaling_cur_freq";
    return saturatingProduct(*kHz, 1000);
  }
  if (auto mhz = cpuinfoMHz(m)) {
    if (source) *source = "/proc/cpuinfo (cpu MHz)";
    double hz = std::round(*mhz * 1e6);
    return hz >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(hz);
  }
  return std::nullopt;
}

std::optional<uint64_t> LinuxMachine::processorClockHz() { return sysfacts::processorClockHz(*this); }

// Other processors have other codes and Mach numbers, which are not given here.
std::optional<uint32_t> LinuxMachine::processorTypeCode() {
  if (architecture_ != Architecture::X86) return std::nullopt;
  return kGestaltCpuX86;
}

std::optional<int32_t> LinuxMachine::machCpuType() {
  if (architecture_ != Architecture::X86) return std::nullopt;
  return kCpuTypeX86;
}

std::optional<int32_t> LinuxMachine::machCpuSubtype() {
  if (architecture_ != Architecture::X86) return std::nullopt;
  return kCpuSubtypeX86All;
}

namespace {

CpuidRegisters executeCpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r;
#if defined(__i386__) || defined(__x86_64__)
  // The instruction itself, as inline assembly: the stand-in declares the platform's own cpuid().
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

bool sysfacts::armCoreKindsPresent(LinuxMachine& m, std::vector<ArmCoreKind>& kinds, ArmCoreSources* sources) {
  size_t cores = 0, named = 0, midrs = 0;
  {
    Folder cpus(m, "/proc/device-tree/cpus");
    while (const char* name = cpus.next()) {
      if (std::strncmp(name, "cpu@", 4) != 0) continue;
      ++cores;
      std::optional<std::string> list =
          m.read("/proc/device-tree/cpus/" + std::string(name) + "/compatible", bounds::kAttribute);
      if (!list) continue;
      // The names, most particular first, each ended by a zero byte.
      std::string_view rest(*list);
      while (!rest.empty()) {
        size_t end = rest.find('\0');
        std::optional<sysfacts::ArmCoreKind> kind = sysfacts::armKindOfCompatible(rest.substr(0, end));
        if (kind) {
          kinds.push_back(*kind);
          ++named;
          break;
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      }
    }
  }
  {
    Folder cpus(m, "/sys/devices/system/cpu");
    while (const char* name = cpus.next()) {
      std::string_view n(name);
      if (n.size() < 4 || n.size() > 12 || n.substr(0, 3) != "cpu" || !sysfacts::decimalFigure(n.substr(3))) continue;
      if (auto midr = attribute(m, "/sys/devices/system/cpu/" + std::string(n) + "/regs/identification/midr_el1"))
        if (auto kind = sysfacts::armKindOfMidr(*midr)) {
          kinds.push_back(*kind);
          ++midrs;
        }
    }
  }
  std::optional<std::string> cpuinfo = m.read("/proc/cpuinfo", bounds::kCpuinfo);
  if (cpuinfo)
    for (const sysfacts::ArmCoreKind& k : sysfacts::armCoreKinds(*cpuinfo)) kinds.push_back(k);
  if (sources) *sources = {cores, named, midrs, cpuinfo.has_value()};
  return cpuinfo || (cores > 0 && named == cores);
}

namespace {

// The brand leaves of an ARM machine: its designs' brand text in the 48-byte area, as a processor
// with brand leaves gives it (the text, then zero bytes); no brand leaves when no design is
// named. False when the designs cannot be known yet.
bool armBrandLeaves(LinuxMachine& m, CpuidRegisters (&leaves)[4]) {
  std::vector<sysfacts::ArmCoreKind> kinds;
  if (!sysfacts::armCoreKindsPresent(m, kinds)) return false;
  std::string brand = sysfacts::armBrand(std::move(kinds));
  for (CpuidRegisters& r : leaves) r = {};
  if (brand.empty()) return true;
  unsigned char area[48] = {};
  std::memcpy(area, brand.data(), std::min(brand.size(), sysfacts::kBrandTextLength));
  auto word = [&](size_t at) {
    return uint32_t{area[at]} | uint32_t{area[at + 1]} << 8 | uint32_t{area[at + 2]} << 16 |
           uint32_t{area[at + 3]} << 24;
  };
  leaves[0].eax = 0x80000004u;
  for (size_t leaf = 0; leaf < 3; ++leaf)
    leaves[1 + leaf] = {word(leaf * 16), word(leaf * 16 + 4), word(leaf * 16 + 8), word(leaf * 16 + 12)};
  return true;
}

}  // namespace

// The brand leaves do not change while the system runs (and ignore ECX), so they are made once
// per machine; on x86 every other leaf is executed at each call. An ARM machine has no CPUID
// instruction: its brand leaves hold the names of its designs, and every other leaf is zero.
CpuidRegisters LinuxMachine::cpuid(uint32_t leaf, uint32_t subleaf) {
  int slot = brandSlot(leaf);
  if (slot < 0) return architecture_ == Architecture::X86 ? executeCpuid(leaf, subleaf) : CpuidRegisters{};
  sysfacts::Kept& kept = *kept_;
  if (!kept.brandKept.load(std::memory_order_acquire)) {
    // Made without the lock (a file is read on ARM), which is held only to keep the leaves: a
    // fork meanwhile cannot leave it taken in the child for longer than a copy.
    CpuidRegisters leaves[4];
    if (architecture_ == Architecture::X86) {
      leaves[0] = executeCpuid(0x80000000u, 0);
      for (uint32_t l = 0x80000002u; l <= 0x80000004u; ++l) leaves[brandSlot(l)] = executeCpuid(l, 0);
    } else if (architecture_ == Architecture::Arm && !armBrandLeaves(*this, leaves)) {
      return CpuidRegisters{};  // the designs cannot be known yet: tried again at the next call
    }
    std::lock_guard<std::mutex> hold(kept.fillLock);
    if (!kept.brandKept.load(std::memory_order_relaxed)) {
      std::copy(std::begin(leaves), std::end(leaves), std::begin(kept.brand));
      kept.brandKept.store(true, std::memory_order_release);
    }
  }
  return kept.brand[slot];
}

// The online processors from the kernel's list, read at each call (a descriptor kept between
// calls could be closed and its number reused by the host); sysconf where it cannot be read.
std::optional<uint32_t> LinuxMachine::processorCount() {
  if (auto text = read("/sys/devices/system/cpu/online", bounds::kAttribute))
    if (auto n = sysfacts::cpuListCount(*text)) return *n;
  if (uint32_t n = sysconfProcessors()) return n;
  return std::nullopt;
}

// Each speed is the fastest processor's (sysfacts::fastestCpufreq).
std::optional<double> LinuxMachine::processorSpeedMHz(ProcessorSpeedKind kind) {
  std::optional<double> mhz;
  using sysfacts::Cpufreq;
  sysfacts::CpufreqFolder fastest = sysfacts::fastestCpufreq(*this);
  switch (kind) {
    case ProcessorSpeedKind::Current:
      if (auto kHz = sysfacts::cpufreqKHz(*this, fastest, Cpufreq::ScalingCurrent)) mhz = *kHz / 1000.0;
      else mhz = sysfacts::cpuinfoMHz(*this);
      break;
    case ProcessorSpeedKind::Minimum:
      if (auto kHz = sysfacts::cpufreqKHz(*this, fastest, Cpufreq::HardwareMinimum)) mhz = *kHz / 1000.0;
      break;
    case ProcessorSpeedKind::Maximum:
      if (auto kHz = sysfacts::cpufreqKHz(*this, fastest, Cpufreq::HardwareMaximum)) mhz = *kHz / 1000.0;
      break;
  }
  return mhz;
}

}  // namespace kvx::platform
