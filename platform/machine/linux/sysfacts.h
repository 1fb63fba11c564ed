// Facts of the Linux machine that more than one service reports (Gestalt and the memory and
// processor calls), and what a machine keeps between calls.
#pragma once

#include <sys/types.h>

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

// An ARM design as /proc/cpuinfo identifies it ("CPU implementer", "CPU part"), with the first
// processor that has it (when the record says).
struct ArmCoreKind {
  uint32_t implementer = 0, part = 0;
  std::optional<uint32_t> processor;
};
// The kinds of core of /proc/cpuinfo's text, each once, in the order first listed.
std::vector<ArmCoreKind> armCoreKinds(std::string_view cpuinfo);
// A design's name: "ARM Cortex-A72"; without its implementer "Cortex-A72"; a design the table
// does not know "ARM part 0xd8f", an unknown implementer "implementer 0x4f part 0x001".
std::string armCoreName(uint32_t implementer, uint32_t part, bool withImplementer);
// The brand text of the kinds, fastest first by their hardware maximum clock (`maxKHz`, one per
// kind, where known), joined by " + ", the implementer named once for consecutive kinds of the
// same implementer: "ARM Cortex-A76 + Cortex-A55". At most kBrandTextLength ASCII characters.
inline constexpr size_t kBrandTextLength = 47;
std::string armBrand(std::vector<ArmCoreKind> kinds, const std::vector<std::optional<uint64_t>>& maxKHz);

// The processor's clock in Hz: the fastest processor's hardware maximum from cpufreq (the nominal
// clock that the platform reports), else the current scaling clock, else /proc/cpuinfo.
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

// Whether the last failed call failed for want of a descriptor or of memory: a failure that says
// nothing of the machine, so what it made unreadable is not kept.
bool resourcesShort();

// A fact that cannot change while the system runs, read once and kept, but only once a reading is
// complete: a reading cut short for want of resources gives this call its answer, and the next
// call reads again. Readings are made one at a time.
template <class T>
struct Reading {
  T value{};
  bool complete = true;
};
template <class T>
class KeptFact {
 public:
  template <class Read>
  T get(Read read) {
    if (kept_.load(std::memory_order_acquire)) return value_;
    std::lock_guard<std::mutex> hold(lock_);
    if (kept_.load(std::memory_order_relaxed)) return value_;
    Reading<T> reading = read();
    if (!reading.complete) return reading.value;
    value_ = std::move(reading.value);
    kept_.store(true, std::memory_order_release);
    return value_;
  }
  // Held across fork by the fork handler.
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::atomic<bool> kept_{false};
  T value_{};
};

// The accelerated OpenGL renderer that EGL offers without a display server, asked afresh; the
// process keeps the first complete answer. A probe that could not load EGL or ran out of
// descriptors or memory is incomplete.
struct GLProbe {
  bool accelerated = false;
  std::string extensions;
};
Reading<GLProbe> probeGL();
// The probe's kept answer (probed now if none is kept yet); its lock is the fork handler's.
KeptFact<GLProbe>& keptGLProbe();

// What a Linux machine keeps between calls: facts that cannot change while the system runs and
// the display identifiers it has handed out.
struct Kept {
  // Filled once under `fillLock`, then read without it once the flag is set (an acquire load is
  // all a later call pays; std::call_once costs thread-local stores at every call).
  std::mutex fillLock;

  // The processor's brand leaves, 0x80000000 and 0x80000002 to 0x80000004 (on ARM, made from
  // the brand text of its designs).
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
