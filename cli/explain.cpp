#include "cli/explain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

namespace cli {

namespace {

const std::string kWindows = "a Windows-only method: this build answers a fixed neutral value";
const std::string kNoMacVersion =
    "Linux has no Mac OS version: Gestalt 'sys1', 'sys2' and 'sys3' fail, so the version reads 0.0.0";
const std::string kNoBusClock = "Linux reports no bus clock, so the selectors fail";
const std::string kClock =
    "Gestalt 'mclk' (MHz x 1000000), else 'pclk' (Hz); on Linux the processor's clock: the fastest processor's "
    "cpufreq cpuinfo_max_freq (the highest of the online processors' cpufreq policies), else cpu0's "
    "scaling_cur_freq, else the first \"cpu MHz\" of /proc/cpuinfo, in whole MHz (a figure that is not a positive "
    "number counts as absent)";
const std::string kOnline =
    "the online processors (/sys/devices/system/cpu/online, as sysconf _SC_NPROCESSORS_ONLN counts them), "
    "whatever the CPU affinity or cgroup limits";

// A Windows-only method and its fixed answer.
Explanation windowsOnly(const char* name, const std::string& answer, const char* source = "no platform call") {
  return {name, source, answer + ": " + kWindows, "always " + answer, "", false, Probe::None};
}

// A release predicate, true from `release` on.
Explanation releaseFrom(const char* name, const char* release) {
  return {name,
          std::string("the version numbers (Gestalt 'sys1', 'sys2', read once per process): true from ") + release +
              " on",
          "false: " + kNoMacVersion, "always false on Linux", "", false, Probe::None};
}

// One of the three version numbers, from its selector.
Explanation versionNumber(const char* name, const std::string& selector) {
  return {name, "Gestalt '" + selector + "', read once per process", "0: " + kNoMacVersion,
          "0 when '" + selector + "' fails: always on Linux", "", false, Probe::None};
}

const std::vector<Explanation> kExplanations = {
    {"BusSpeed", "Gestalt 'bclm' (MHz), else 'bclk' (Hz): the bus clock", "-1: " + kNoBusClock,
     "-1 when neither selector answers: always on Linux", "", false, Probe::None},
    {"CPUSpeed", kClock, "", "-1 when none of these can be read", "", false, Probe::Cpufreq},
    windowsOnly("WindowsAero", "false"),
    releaseFrom("isLeopard", "10.5"),
    releaseFrom("isSnowLeopard", "10.6"),
    releaseFrom("isLion", "10.7"),
    releaseFrom("isMountainLion", "10.8"),
    windowsOnly("Is64bitWindows", "false"),
    {"PhysicalRAM",
     "Gestalt 'ramm' (MB x 1048576), else 'ram ' (bytes); on Linux the RAM the kernel manages (sysinfo), in whole MB",
     "", "-1 when sysinfo fails", "", false, Probe::None},
    {"AvailableRAM",
     "host_statistics free pages x host_page_size; on Linux the kernel's free pages (sysinfo freeram, the "
     "figure /proc/meminfo calls MemFree; not MemAvailable: reclaimable page cache is not counted)",
     "", "-1 when sysinfo fails", "", false, Probe::None},
    {"LogicalRAM",
     "Gestalt 'lram', an unsigned 32-bit byte count; on Linux the total RAM (sysinfo), clamped to 4294967295, "
     "the largest 32-bit value, from 4 GB on",
     "", "-1 when sysinfo fails; 4294967295 is the clamp, not a measurement", "", false, Probe::None},
    {"ShortUsername", "CSCopyUserName: the effective user's account name from the password database", "",
     "nil when the effective user has no password entry (an unnamed UID in a container)", "", true, Probe::None},
    {"UserName", "CSCopyUserName: the first field of the effective user's GECOS entry (the full name)", "",
     "nil when that field is empty (common) or the user has no password entry", "", true, Probe::None},
    {"ComputerName",
     "CSCopyMachineName (Gestalt 'sysv' fails on Linux, so the 10.0 configuration file is never read): "
     "PRETTY_HOSTNAME of /etc/machine-info (unquoted as systemd reads it; a name that is not UTF-8 counts as "
     "absent), else the first line of /etc/hostname",
     "", "nil when neither file names the machine", "", true, Probe::None},
    {"HostName", "gethostname: the kernel's host name, as UTF-8", "",
     "nil when the call fails or the name fills 256 bytes", "", true, Probe::None},
    {"DomainName", "no platform call", "nil: the method answers no domain on any platform", "always nil", "", true,
     Probe::None},
    {"OSVersionString", "\"Mac OS X \" and the version numbers (Gestalt 'sys1', 'sys2', 'sys3')",
     "\"Mac OS X 0\": " + kNoMacVersion, "never nil", "", false, Probe::None},
    {"OSName", "no platform call", "\"Mac OS X\": the system the plug-in was made for, on every platform",
     "never nil", "", false, Probe::None},
    versionNumber("MacMajorVersion", "sys1"),
    versionNumber("MacMinorVersion", "sys2"),
    versionNumber("MacBugFixVersion", "sys3"),
    windowsOnly("WinMajorVersion", "0"),
    windowsOnly("WinMinorVersion", "0"),
    windowsOnly("WinBuildNumber", "0"),
    windowsOnly("WinPlatformId", "0"),
    windowsOnly("WinServicePackMajor", "0"),
    windowsOnly("WinServicePackMinor", "0"),
    windowsOnly("WinSuiteMask", "0"),
    windowsOnly("WinProductType", "0"),
    windowsOnly("WinCSDVersion", "nil"),
    windowsOnly("WinProductKey", "nil"),
    windowsOnly("WinProductKey(path, name, keyStartIndex)", "nil", "no platform call; the arguments are not looked at"),
    {"MacSerialNumber",
     "registry IOPlatformExpertDevice \"IOPlatformSerialNumber\": DMI product_serial (/sys/class/dmi/id), "
     "else the device tree's serial-number",
     "", "nil without root on a machine with DMI, and on a machine with neither DMI nor a device-tree serial",
     "yes: DMI product_serial is readable by root only", true, Probe::Platform},
    {"MacModel",
     "registry IOPlatformExpertDevice \"model\": DMI product_name (/sys/class/dmi/id), else the device tree's "
     "model (/proc/device-tree/model)",
     "", "nil on a machine with neither DMI nor a device tree (many containers and virtual machines)", "", false,
     Probe::Platform},
    {"MacUUID", "registry IOPlatformExpertDevice \"IOPlatformUUID\": DMI product_uuid, in upper case", "",
     "nil without root on a machine with DMI, and on every machine without DMI (a device tree has no UUID)",
     "yes: DMI product_uuid is readable by root only", true, Probe::Platform},
    {"SystemFont",
     "the bundle's own Carbon.framework (Contents/Frameworks): the family fontconfig matches for \"system-ui\", "
     "in Mac Roman (characters it lacks become ?)",
     "", "nil when the framework cannot be loaded or fontconfig matches no font", "", false, Probe::None},
    {"MacVRAMSize",
     "\"IOFBMemorySize\" of the last active display that has one: the connected DRM outputs "
     "(/sys/class/drm/card*-*), each with its card's mem_info_vram_total",
     "", "0 with no connected display (headless) or a driver that does not report VRAM (amdgpu does)", "", false,
     Probe::Displays},
    {"MacHasHardwareAcceleratedCoreImage",
     "a CGL pixel format for the main display: a connected DRM output and an EGL OpenGL context on a hardware "
     "renderer (not llvmpipe, softpipe or swrast) whose extensions include GL_ARB_fragment_program (GLU); EGL is "
     "asked through its device or surfaceless platform, never a display server",
     "",
     "false when headless, without libEGL.so.1 or libGLU.so.1, on a software renderer, without access to "
     "/dev/dri, or without the extension",
     "", false, Probe::Displays},
    {"MACAddress",
     "registry \"IOMACAddress\" of the primary Ethernet interface, as 6 raw bytes: of the physical Ethernet "
     "interfaces of one netlink link dump (/sys/class/net where netlink cannot be had) whose address is six "
     "bytes, wired ones before wireless before USB (a USB device on a port its hub reports as fixed, such as a "
     "board's own Ethernet behind its on-board hub, counts as built in), then the lowest interface index",
     "", "nil with no physical Ethernet interface that has a six-byte address", "", true,
     Probe::None},
    {"MACAddressString", "MACAddress as text, XX:XX:XX:XX:XX:XX in upper case", "", "nil when MACAddress is nil",
     "", true, Probe::None},
    {"ProcessorCount", "sysctl hw.ncpu: " + kOnline, "", "1 when the count cannot be read", "", false, Probe::None},
    windowsOnly("isWindows2000", "false"),
    windowsOnly("isWindowsXP", "false"),
    windowsOnly("isWindowsVista", "false"),
    windowsOnly("isWindows7", "false"),
    windowsOnly("isWindows8", "false"),
    {"isMacOSX", "no platform call", "true: the plug-in is the Mac OS X build, on every platform", "never false",
     "", false, Probe::None},
    {"CPUBrandString",
     "CPUID leaves 0x80000002 to 0x80000004: the processor's own brand text (else Gestalt 'cput' and the PowerPC "
     "table); on ARM, which has no CPUID, the designs that /proc/cpuinfo names (\"CPU implementer\", \"CPU "
     "part\") from a fixed table, fastest first by cpufreq: \"ARM Cortex-A72\", \"ARM Cortex-A76 + Cortex-A55\"; "
     "a design the table lacks as \"ARM part 0xd8f\". This form is settled: MachineID digests it",
     "",
     "nil on a processor without those leaves that is neither x86 nor ARM ('cput' fails), and on ARM when "
     "/proc/cpuinfo names no design (a user-mode emulator shows its host's file)",
     "", false, Probe::None},
    {"HardDiscSerial",
     "registry IOBlockStorageDriver: the first physical disk that reports a serial, taking the disk that holds "
     "the root file system first, then fixed disks by name, then removable ones (so a USB stick never changes "
     "it): udev's ID_SERIAL_SHORT (/run/udev/data), else the sysfs serial, else SCSI VPD page 0x80",
     "", "nil when no physical disk reports a serial (many virtual disks; containers without /run/udev)", "", true,
     Probe::None},
    {"MachineID",
     "MD5 of \"MachineID\", HardDiscSerial, MacSerialNumber, MacModel and CPUBrandString (those not nil), as 32 "
     "upper-case hex digits",
     "", "never nil", "yes: it digests MacSerialNumber, which only root can read on a machine with DMI", true,
     Probe::Platform},
    {"_GetCPUName",
     "Gestalt 'cput': Linux answers 'ixxx' (generic x86) on x86, so the name comes from a fixed table keyed by "
     "sysctl hw.cputype and hw.cpusubtype; on other processors 'cput' has no code",
     "\"Intel 386\" on every x86 machine, AMD included: Linux reports Mach's generic x86 pair (type 7, subtype 3, "
     "CPU_SUBTYPE_X86_ALL), which the table names Intel 386; nil on ARM and every other processor, for which the "
     "table has no code",
     "nil on a processor that is not x86, ARM included ('cput' fails)", "", false, Probe::None},
    {"_CurrentProcessorSpeed",
     "CurrentProcessorSpeed, MHz: the fastest processor's cpufreq scaling_cur_freq (the online processors' "
     "policy with the highest cpuinfo_max_freq; cpu0's where none has one), else the first \"cpu MHz\" of "
     "/proc/cpuinfo (at most 32767)",
     "", "0 when neither can be read", "", false, Probe::Cpufreq},
    {"_MaximumProcessorSpeed",
     "MaximumProcessorSpeed, MHz: the highest cpufreq cpuinfo_max_freq of the online processors' policies (at "
     "most 32767)",
     "",
     "0 without cpufreq (most virtual machines and containers)", "", false, Probe::Cpufreq},
    {"_MinimumProcessorSpeed",
     "MinimumProcessorSpeed, MHz: the fastest processor's cpufreq cpuinfo_min_freq (the online processors' "
     "policy with the highest cpuinfo_max_freq; cpu0's where none has one) (at most 32767)",
     "",
     "0 without cpufreq (most virtual machines and containers)", "", false, Probe::Cpufreq},
    {"_CPUSpeedHz", kClock, "", "-1 when none of these can be read", "", false, Probe::Cpufreq},
    {"_BusSpeed", "Gestalt 'bclk' (Hz)", "-1: " + kNoBusClock, "-1 when 'bclk' fails: always on Linux", "",
     false, Probe::None},
    {"_CPUCount", "MPProcessors: " + kOnline, "", "0 when the count cannot be read (passed through)", "", false,
     Probe::None},
};


bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Whether this process may open the file for reading (root may open anything).
bool readable(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool unreadable(const std::string& path) { return exists(path) && !readable(path); }

std::string platformNote(const std::string& root) {
  std::string dmi = root + "/sys/class/dmi/id";
  if (exists(dmi)) {
    if (unreadable(dmi + "/product_serial") || unreadable(dmi + "/product_uuid"))
      return "this machine has DMI, but its serial and UUID files are readable by root only";
    return "this machine has DMI (/sys/class/dmi/id)";
  }
  if (exists(root + "/proc/device-tree")) return "this machine has no DMI but a device tree (/proc/device-tree)";
  return "this machine has no DMI (/sys/class/dmi/id) and no device tree (/proc/device-tree)";
}

std::string displaysNote(const std::string& root) {
  namespace fs = std::filesystem;
  int connected = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root + "/sys/class/drm", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind("card", 0) != 0 || name.find('-') == std::string::npos) continue;
    std::ifstream status(it->path() / "status");
    std::string word;
    connected += (status >> word) && word == "connected";
  }
  if (connected == 0) return "this machine has no connected display output (/sys/class/drm)";
  return "this machine has " + std::to_string(connected) + " connected display output" + (connected > 1 ? "s" : "");
}

}  // namespace

const std::vector<Explanation>& explanations() { return kExplanations; }

const Explanation* explanationOf(const std::string& name) {
  for (const Explanation& e : kExplanations)
    if (name == e.name) return &e;
  return nullptr;
}

std::string machineNote(Probe probe, const std::string& root) {
  switch (probe) {
    case Probe::Platform: return platformNote(root);
    case Probe::Cpufreq:
      return exists(root + "/sys/devices/system/cpu/cpu0/cpufreq")
                 ? "this machine has cpufreq for cpu0"
                 : "this machine has no cpufreq (/sys/devices/system/cpu/cpu0/cpufreq)";
    case Probe::Displays: return displaysNote(root);
    case Probe::None: break;
  }
  return {};
}

std::string rootOnlyNote(const std::string& dmi) {
  if (::geteuid() == 0) return {};
  if (!unreadable(dmi + "/product_serial") && !unreadable(dmi + "/product_uuid")) return {};
  return "note: this user cannot read the DMI serial number and UUID (" + dmi +
         "/product_serial, product_uuid: root only), so MacSerialNumber, MacUUID and MachineID differ from root's";
}

}  // namespace cli
