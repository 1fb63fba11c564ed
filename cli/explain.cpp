#include "cli/explain.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "kvx_libraries.h"

namespace cli {

namespace {

// Phrases that several rows share, joined to their rows as literals at compile time.
#define KVX_WINDOWS "a Windows-only method: this build answers a fixed neutral value"
#define KVX_NO_MAC_VERSION \
  "Linux has no Mac OS version: Gestalt 'sys1', 'sys2' and 'sys3' fail, so the version reads 0.0.0"
#define KVX_NO_BUS_CLOCK "Linux reports no bus clock, so the selectors fail"
#define KVX_CLOCK                                                                                              \
  "Gestalt 'mclk' (MHz x 1000000), else 'pclk' (Hz); on Linux the processor's clock: the fastest processor's " \
  "cpufreq cpuinfo_max_freq (the highest of the online processors' cpufreq policies), else cpu0's "            \
  "scaling_cur_freq, else the first \"cpu MHz\" of /proc/cpuinfo, in whole MHz (a figure that is not a "       \
  "positive number counts as absent)"
#define KVX_ONLINE                                                                                        \
  "the online processors (/sys/devices/system/cpu/online, as sysconf _SC_NPROCESSORS_ONLN counts them), " \
  "whatever the CPU affinity or cgroup limits"

// clang-format off
// A Windows-only method and its fixed answer.
#define KVX_WINDOWS_ONLY(name, meaning, answer) \
  {name, meaning, "no platform call", answer ": " KVX_WINDOWS, "always " answer, "", false, Probe::None, Unit::None}

// A release predicate, true from `release` on.
#define KVX_RELEASE_FROM(name, release)                                                                      \
  {name, "whether the system is Mac OS X " release " or later",                                              \
   "the version numbers (Gestalt 'sys1', 'sys2', read once per process): true from " release " on",          \
   "false: " KVX_NO_MAC_VERSION, "always false on Linux", "", false, Probe::None, Unit::None}

// One of the three version numbers, from its selector.
#define KVX_VERSION_NUMBER(name, meaning, selector)                                                         \
  {name, meaning, "Gestalt '" selector "', read once per process", "0: " KVX_NO_MAC_VERSION,                \
   "0 when '" selector "' fails: always on Linux", "", false, Probe::None, Unit::None}

// clang-format on

// name, meaning, source, fixed, neutral, root, identifying, probe, unit
constexpr Explanation kExplanations[] = {
    {"BusSpeed", "the bus clock, in Hz", "Gestalt 'bclm' (MHz), else 'bclk' (Hz): the bus clock",
     "-1: " KVX_NO_BUS_CLOCK, "-1 when neither selector answers: always on Linux", "", false, Probe::None, Unit::Hz},
    {"CPUSpeed", "the processor's clock, in Hz", KVX_CLOCK, "", "-1 when none of these can be read", "", false,
     Probe::Cpufreq, Unit::Hz},
    KVX_WINDOWS_ONLY("WindowsAero", "whether Windows Aero is on (Windows only)", "false"),
    KVX_RELEASE_FROM("isLeopard", "10.5"),
    KVX_RELEASE_FROM("isSnowLeopard", "10.6"),
    KVX_RELEASE_FROM("isLion", "10.7"),
    KVX_RELEASE_FROM("isMountainLion", "10.8"),
    KVX_WINDOWS_ONLY("Is64bitWindows", "whether Windows is 64-bit (Windows only)", "false"),
    {"PhysicalRAM", "the installed RAM, in bytes",
     "Gestalt 'ramm' (MB x 1048576), else 'ram ' (bytes); on Linux the RAM the kernel manages (sysinfo), in whole MB",
     "", "-1 when sysinfo fails", "", false, Probe::None, Unit::Bytes},
    {"AvailableRAM", "the free RAM, in bytes",
     "host_statistics free pages x host_page_size; on Linux the kernel's free pages (sysinfo freeram, the "
     "figure /proc/meminfo calls MemFree; not MemAvailable: reclaimable page cache is not counted)",
     "", "-1 when sysinfo fails", "", false, Probe::None, Unit::Bytes},
    {"LogicalRAM", "the installed RAM as a 32-bit count of bytes",
     "Gestalt 'lram', an unsigned 32-bit byte count; on Linux the total RAM (sysinfo), clamped to 4294967295, "
     "the largest 32-bit value, from 4 GB on",
     "", "-1 when sysinfo fails; 4294967295 is the clamp, not a measurement", "", false, Probe::None,
     Unit::ClampedBytes},
    {"ShortUsername", "the user's account name",
     "CSCopyUserName: the effective user's account name from the password database", "",
     "nil when the effective user has no password entry (an unnamed UID in a container)", "", true, Probe::None,
     Unit::None},
    {"UserName", "the user's full name",
     "CSCopyUserName: the first field of the effective user's GECOS entry (the full name)", "",
     "nil when that field is empty (common) or the user has no password entry", "", true, Probe::None, Unit::None},
    {"ComputerName", "the computer's name as people see it",
     "CSCopyMachineName (Gestalt 'sysv' fails on Linux, so the 10.0 configuration file is never read): "
     "PRETTY_HOSTNAME of /etc/machine-info (unquoted as systemd reads it; a name that is not UTF-8 counts as "
     "absent), else the first line of /etc/hostname",
     "", "nil when neither file names the machine", "", true, Probe::None, Unit::None},
    {"HostName", "the network host name", "gethostname: the kernel's host name, as UTF-8", "",
     "nil when the call fails or the name fills 256 bytes", "", true, Probe::None, Unit::None},
    {"DomainName", "the network domain name", "no platform call", "nil: the method answers no domain on any platform",
     "always nil", "", true, Probe::None, Unit::None},
    {"OSVersionString", "the system's name and version, as text",
     "\"Mac OS X \" and the version numbers (Gestalt 'sys1', 'sys2', 'sys3')", "\"Mac OS X 0\": " KVX_NO_MAC_VERSION,
     "never nil", "", false, Probe::None, Unit::None},
    {"OSName", "the system's name", "no platform call",
     "\"Mac OS X\": the system the plug-in was made for, on every platform", "never nil", "", false, Probe::None,
     Unit::None},
    KVX_VERSION_NUMBER("MacMajorVersion", "the Mac OS major version (10 of 10.8.2)", "sys1"),
    KVX_VERSION_NUMBER("MacMinorVersion", "the Mac OS minor version (8 of 10.8.2)", "sys2"),
    KVX_VERSION_NUMBER("MacBugFixVersion", "the Mac OS bug-fix version (2 of 10.8.2)", "sys3"),
    KVX_WINDOWS_ONLY("WinMajorVersion", "the Windows major version (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinMinorVersion", "the Windows minor version (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinBuildNumber", "the Windows build number (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinPlatformId", "the Windows platform id (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinServicePackMajor", "the major service pack number (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinServicePackMinor", "the minor service pack number (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinSuiteMask", "the Windows product suites (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinProductType", "the Windows product type (Windows only)", "0"),
    KVX_WINDOWS_ONLY("WinCSDVersion", "the service pack as text (Windows only)", "nil"),
    KVX_WINDOWS_ONLY("WinProductKey", "the Windows product key (Windows only)", "nil"),
    {"WinProductKey(path, name, keyStartIndex)", "a key in the Windows registry (Windows only)",
     "no platform call; the arguments are not looked at", "nil: " KVX_WINDOWS, "always nil", "", false, Probe::None,
     Unit::None},
    {"MacSerialNumber", "the machine's serial number",
     "registry IOPlatformExpertDevice \"IOPlatformSerialNumber\": DMI product_serial (/sys/class/dmi/id), "
     "else the device tree's serial-number",
     "", "nil without root on a machine with DMI, and on a machine with neither DMI nor a device-tree serial",
     "yes: DMI product_serial is readable by root only", true, Probe::Platform, Unit::None},
    {"MacModel", "the machine's model",
     "registry IOPlatformExpertDevice \"model\": DMI product_name (/sys/class/dmi/id), else the device tree's "
     "model (/proc/device-tree/model)",
     "", "nil on a machine with neither DMI nor a device tree (many containers and virtual machines)", "", false,
     Probe::Platform, Unit::None},
    {"MacUUID", "the machine's hardware UUID",
     "registry IOPlatformExpertDevice \"IOPlatformUUID\": DMI product_uuid, in upper case", "",
     "nil without root on a machine with DMI, and on every machine without DMI (a device tree has no UUID)",
     "yes: DMI product_uuid is readable by root only", true, Probe::Platform, Unit::None},
    {"SystemFont", "the name of the system's interface font",
     "the bundle's own Carbon.framework (Contents/Frameworks): the family fontconfig matches for \"system-ui\", "
     "in Mac Roman (characters it lacks become ?)",
     "", "nil when the framework cannot be loaded or fontconfig matches no font", "", false, Probe::Fontconfig,
     Unit::None},
    {"MacVRAMSize", "the video memory, in bytes",
     "\"IOFBMemorySize\" of the last active display that has one: the connected DRM outputs "
     "(/sys/class/drm/card*-*), each with its card's mem_info_vram_total",
     "", "0 with no connected display (headless) or a driver that does not report VRAM (amdgpu does)", "", false,
     Probe::Displays, Unit::Bytes},
    {"MacHasHardwareAcceleratedCoreImage", "whether hardware-accelerated imaging works",
     "a CGL pixel format for the main display: a connected DRM output and an EGL OpenGL context on a hardware "
     "renderer (not llvmpipe, softpipe or swrast) whose extensions include GL_ARB_fragment_program (GLU); EGL is "
     "asked through its device or surfaceless platform, never a display server",
     "",
     "false when headless, without libEGL.so.1 or libGLU.so.1, on a software renderer, without access to "
     "/dev/dri, or without the extension",
     "", false, Probe::DisplaysAndGL, Unit::None},
    {"MACAddress", "the primary Ethernet address, as 6 bytes",
     "registry \"IOMACAddress\" of the primary Ethernet interface, as 6 raw bytes: of the physical Ethernet "
     "interfaces of one netlink link dump (/sys/class/net where netlink cannot be had) whose address is six "
     "bytes, wired ones before wireless before USB (a USB device on a port its hub reports as fixed, such as a "
     "board's own Ethernet behind its on-board hub, counts as built in), then the lowest interface index",
     "", "nil with no physical Ethernet interface that has a six-byte address", "", true, Probe::Netlink, Unit::None},
    {"MACAddressString", "the primary Ethernet address, as text", "MACAddress as text, XX:XX:XX:XX:XX:XX in upper case",
     "", "nil when MACAddress is nil", "", true, Probe::None, Unit::None},
    {"ProcessorCount", "the number of processors", "sysctl hw.ncpu: " KVX_ONLINE, "", "1 when the count cannot be read",
     "", false, Probe::None, Unit::None},
    KVX_WINDOWS_ONLY("isWindows2000", "whether it is Windows 2000 (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindowsXP", "whether it is Windows XP (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindowsVista", "whether it is Windows Vista (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindows7", "whether it is Windows 7 (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindows8", "whether it is Windows 8 (Windows only)", "false"),
    {"isMacOSX", "whether the system is Mac OS X", "no platform call",
     "true: the plug-in is the Mac OS X build, on every platform", "never false", "", false, Probe::None, Unit::None},
    {"CPUBrandString", "the processor's brand text",
     "CPUID leaves 0x80000002 to 0x80000004: the processor's own brand text (else Gestalt 'cput' and the PowerPC "
     "table); on ARM, which has no CPUID, the designs that /proc/cpuinfo names (\"CPU implementer\", \"CPU "
     "part\") from a fixed table, fastest first by cpufreq: \"ARM Cortex-A72\", \"ARM Cortex-A76 + Cortex-A55\"; "
     "a design the table lacks as \"ARM part 0xd8f\". This form is settled: MachineID digests it",
     "",
     "nil on a processor without those leaves that is neither x86 nor ARM ('cput' fails), and on ARM when "
     "/proc/cpuinfo names no design (a user-mode emulator shows its host's file)",
     "", false, Probe::None, Unit::None},
    {"HardDiscSerial", "the serial number of the first disk with one",
     "registry IOBlockStorageDriver: the first physical disk that reports a serial, taking the disk that holds "
     "the root file system first, then fixed disks by name, then removable ones (so a USB stick never changes "
     "it): udev's ID_SERIAL_SHORT (/run/udev/data), else the sysfs serial, else SCSI VPD page 0x80",
     "", "nil when no physical disk reports a serial (many virtual disks; containers without /run/udev)", "", true,
     Probe::None, Unit::None},
    {"MachineID", "a digest that identifies this machine",
     "MD5 of \"MachineID\", HardDiscSerial, MacSerialNumber, MacModel and CPUBrandString (those not nil), as 32 "
     "upper-case hex digits",
     "", "never nil: libmd's MD5 is linked into the bundle",
     "yes: it digests MacSerialNumber, which only root can read on a machine with DMI", true, Probe::Platform,
     Unit::None},
    {"_GetCPUName", "the processor family's name",
     "Gestalt 'cput': Linux answers 'ixxx' (generic x86) on x86, so the name comes from a fixed table keyed by "
     "sysctl hw.cputype and hw.cpusubtype; on other processors 'cput' has no code",
     "\"Intel 386\" on every x86 machine, AMD included: Linux reports Mach's generic x86 pair (type 7, subtype 3, "
     "CPU_SUBTYPE_X86_ALL), which the table names Intel 386; nil on ARM and every other processor, for which the "
     "table has no code",
     "nil on a processor that is not x86, ARM included ('cput' fails)", "", false, Probe::None, Unit::None},
    {"_CurrentProcessorSpeed", "the processor's current clock, in MHz",
     "CurrentProcessorSpeed, MHz: the fastest processor's cpufreq scaling_cur_freq (the online processors' "
     "policy with the highest cpuinfo_max_freq; cpu0's where none has one), else the first \"cpu MHz\" of "
     "/proc/cpuinfo (at most 32767)",
     "", "0 when neither can be read", "", false, Probe::Cpufreq, Unit::MHz},
    {"_MaximumProcessorSpeed", "the processor's highest clock, in MHz",
     "MaximumProcessorSpeed, MHz: the highest cpufreq cpuinfo_max_freq of the online processors' policies (at "
     "most 32767)",
     "", "0 without cpufreq (most virtual machines and containers)", "", false, Probe::Cpufreq, Unit::MHz},
    {"_MinimumProcessorSpeed", "the processor's lowest clock, in MHz",
     "MinimumProcessorSpeed, MHz: the fastest processor's cpufreq cpuinfo_min_freq (the online processors' "
     "policy with the highest cpuinfo_max_freq; cpu0's where none has one) (at most 32767)",
     "", "0 without cpufreq (most virtual machines and containers)", "", false, Probe::Cpufreq, Unit::MHz},
    {"_CPUSpeedHz", "the processor's clock, in Hz", KVX_CLOCK, "", "-1 when none of these can be read", "", false,
     Probe::Cpufreq, Unit::Hz},
    {"_BusSpeed", "the bus clock, in Hz", "Gestalt 'bclk' (Hz)", "-1: " KVX_NO_BUS_CLOCK,
     "-1 when 'bclk' fails: always on Linux", "", false, Probe::None, Unit::Hz},
    {"_CPUCount", "the number of processors", "MPProcessors: " KVX_ONLINE, "",
     "0 when the count cannot be read (passed through)", "", false, Probe::None, Unit::None},
};

#undef KVX_WINDOWS_ONLY
#undef KVX_RELEASE_FROM
#undef KVX_VERSION_NUMBER
#undef KVX_ONLINE
#undef KVX_CLOCK
#undef KVX_NO_BUS_CLOCK
#undef KVX_NO_MAC_VERSION
#undef KVX_WINDOWS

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

// Whether the dynamic loader opens the library in this process: already loaded, or loadable (then
// closed again; only the library's own initialisers run, none of its functions is called).
bool loadable(const char* soname) {
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!library) library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return false;
  dlclose(library);
  return true;
}

// Two notes as one line.
std::string joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "; " + second;
}

}  // namespace

std::string libraryNote(const char* soname, const char* package, const char* consequence) {
  if (loadable(soname)) return {};
  return std::string(soname) + " cannot be loaded on this machine (Debian package " + package + "), so " + consequence;
}

Explanations explanations() { return {kExplanations, sizeof kExplanations / sizeof kExplanations[0]}; }

const Explanation* explanationOf(std::string_view name) {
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
    case Probe::Fontconfig:
      return libraryNote(kvx::libraries::kFontconfig, kvx::libraries::kFontconfigPackage, "SystemFont is nil");
    case Probe::Netlink:
      return libraryNote(kvx::libraries::kMnl, kvx::libraries::kMnlPackage,
                         "the interfaces are read from /sys/class/net");
    case Probe::DisplaysAndGL:
      return joined(
          displaysNote(root),
          joined(libraryNote(kvx::libraries::kEgl, kvx::libraries::kEglPackage, "the GL test answers false"),
                 libraryNote(kvx::libraries::kGlu, kvx::libraries::kGluPackage, "the GL test answers false")));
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
