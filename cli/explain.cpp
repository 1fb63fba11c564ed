/*
 * Holds a table, fixed at compile time, that tells in words where each value of the plug-in comes
 * from on Linux and on the original platform, why some answers are fixed, and what is answered
 * when a source is missing. Nothing is measured here: a row is only text and a few marks, so a
 * method whose behaviour changes needs its row changed by hand. Callers take the whole table
 * through explanations() or one row through explanationOf(). Both only read constant data, so they
 * need no set-up and no order of calls.
 */
#include "cli/explain.h"

namespace cli {

namespace {

// Phrases that several rows share, joined to their rows as literals at compile time.
#define KVX_WINDOWS "a Windows-only method: this build answers a fixed neutral value"
// Eight rows end their fixed text with this reason: the four release predicates, the three version
// numbers and OSVersionString. Each puts its own answer and a colon in front, so MacMajorVersion
// reads "0: Linux has no Mac OS version: ..." and the sentence must still read well after any such
// prefix. The predicates follow from the same figures: 0.0.0 lies below 10.5, so isLeopard is
// false. The row macros name this one in their bodies, and a macro body is expanded where it is
// used, so the #undef lines have to stay below the table.
#define KVX_NO_MAC_VERSION \
  "Linux has no Mac OS version: Gestalt 'sys1', 'sys2' and 'sys3' fail, so the version reads 0.0.0"
// The reason behind the fixed -1 of BusSpeed and _BusSpeed, joined after "-1: " in both rows. It
// does not name the selectors, because the rows differ there: BusSpeed asks 'bclm' and then
// 'bclk', _BusSpeed asks 'bclk' alone. Each row names its own in its source and neutral texts, and
// those have to be kept in step with this phrase. If Linux ever gave a bus clock, the fixed text
// of both rows would have to become empty, as it is in the rows whose value is read from the
// machine.
#define KVX_NO_BUS_CLOCK "Linux reports no bus clock, so the selectors fail"
// The whole source text of CPUSpeed and _CPUSpeedHz, with both the Linux and the original
// platform's half, so those rows add nothing around it. The order of the sources is the point: the
// nominal clock comes before cpuinfo_max_freq, so a processor of 3000 MHz nominal and 4500 MHz
// turbo is described as 3000, and the turbo figure is left to _MaximumProcessorSpeed. The text
// speaks of whole MHz while both rows carry Unit::Hz: 3000 MHz stands for 3000000000. Joined
// literals get no space between them, so each piece but the last ends with its own.
#define KVX_CLOCK                                                                                                \
  "on Linux: the processor's nominal clock, in whole MHz: the fastest processor's nominal cpufreq figure "       \
  "(intel_pstate's base_frequency, ACPI CPPC's nominal_freq as amd-pstate has it, the state below "              \
  "acpi-cpufreq's turbo state), else its cpuinfo_max_freq (the fastest: the online processors' policy with "     \
  "the highest cpuinfo_max_freq), else cpu0's scaling_cur_freq, else the first \"cpu MHz\" of /proc/cpuinfo (a " \
  "figure that is not a positive number counts as absent); on the original platform: Gestalt 'mclk' (MHz x "     \
  "1000000), else 'pclk' (Hz)"
// A fragment, unlike the clock text above: ProcessorCount and _CPUCount put "on Linux: " before it
// and their own original source after it, so it must start in lower case and end without a full
// stop. It settles which count is meant: a process held to two of eight online processors is still
// described as reading 8. The rows share the source but not the failure: ProcessorCount falls back
// to 1, _CPUCount passes 0 through, which is why the neutral text stays out of this phrase.
#define KVX_ONLINE                                                                                        \
  "the online processors (/sys/devices/system/cpu/online, as sysconf _SC_NPROCESSORS_ONLN counts them), " \
  "whatever the CPU affinity or cgroup limits"
// Says which processor is meant by "the fastest" and stands in parentheses in the rows of
// _CurrentProcessorSpeed and _MinimumProcessorSpeed. With two policies whose cpuinfo_max_freq are
// 1800 and 2400 MHz, both rows speak of the second, so the lowest clock given is that policy's and
// not the lowest in the machine. _MaximumProcessorSpeed does without the phrase, since it takes
// the highest figure of all the policies directly. The clock text above spells out the same choice
// in its own words, so a change of the rule has to be made in both places.
#define KVX_FASTEST "the online processors' policy with the highest cpuinfo_max_freq; cpu0's where none has one"

// clang-format off
// A Windows-only method and its fixed answer.
#define KVX_WINDOWS_ONLY(name, meaning, answer) \
  {name, meaning, "no platform call", answer ": " KVX_WINDOWS, "always " answer, "", false, Probe::None, Unit::None}

// A release predicate, true from `release` on.
#define KVX_RELEASE_FROM(name, release)                                                                           \
  {name, "whether the system is Mac OS X " release " or later",                                                   \
   "on Linux: no version numbers (the selectors fail); on the original platform: the version numbers (Gestalt "   \
   "'sys1', 'sys2', read once per process): true from " release " on",                                            \
   "false: " KVX_NO_MAC_VERSION, "always false on Linux", "", false, Probe::None, Unit::None}

// One of the three version numbers, from its selector.
#define KVX_VERSION_NUMBER(name, meaning, selector)                                                                \
  {name, meaning, "on Linux: none (the selector fails); on the original platform: Gestalt '" selector "', read "  \
   "once per process", "0: " KVX_NO_MAC_VERSION, "0 when '" selector "' fails: always on Linux", "", false,        \
   Probe::None, Unit::None}

// clang-format on

// name, meaning, source, fixed, neutral, root, identifying, probe, unit
constexpr Explanation kExplanations[] = {
    {"BusSpeed", "the bus clock, in Hz",
     "on Linux: none (the selectors fail); on the original platform: Gestalt 'bclm' (MHz), else 'bclk' (Hz): the "
     "bus clock",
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
     "on Linux: the RAM the kernel manages (sysinfo), in whole MB; on the original platform: Gestalt 'ramm' (MB x "
     "1048576), else 'ram ' (bytes)",
     "", "-1 when sysinfo fails", "", false, Probe::None, Unit::Bytes},
    {"AvailableRAM", "the free RAM, in bytes",
     "on Linux: the kernel's free pages (sysinfo freeram, the figure /proc/meminfo calls MemFree; not "
     "MemAvailable: reclaimable page cache is not counted); on the original platform: host_statistics free pages "
     "x host_page_size",
     "", "-1 when sysinfo fails", "", false, Probe::None, Unit::Bytes},
    {"LogicalRAM", "the installed RAM as a 32-bit count of bytes",
     "on Linux: the total RAM (sysinfo), clamped to 4294967295, the largest 32-bit value, from 4 GB on; on the "
     "original platform: Gestalt 'lram', an unsigned 32-bit byte count",
     "", "-1 when sysinfo fails; 4294967295 is the clamp, not a measurement", "", false, Probe::None,
     Unit::ClampedBytes},
    {"ShortUsername", "the user's account name",
     "on Linux: the effective user's account name from the password database; on the original platform: "
     "CSCopyUserName",
     "", "nil when the effective user has no password entry (an unnamed UID in a container)", "", true, Probe::User,
     Unit::None},
    {"UserName", "the user's full name",
     "on Linux: the first field of the effective user's GECOS entry (the full name); on the original platform: "
     "CSCopyUserName",
     "", "nil when that field is empty (common) or the user has no password entry", "", true, Probe::User, Unit::None},
    {"ComputerName", "the computer's name as people see it",
     "on Linux: PRETTY_HOSTNAME of /etc/machine-info (unquoted as systemd reads it; a name that is not UTF-8 "
     "counts as absent), else the first line of /etc/hostname; on the original platform: CSCopyMachineName "
     "(Gestalt 'sysv' fails on Linux, so the 10.0 configuration file is never read)",
     "", "nil when neither file names the machine", "", true, Probe::None, Unit::None},
    {"HostName", "the network host name", "on Linux as on the original platform: gethostname, as UTF-8", "",
     "nil when the call fails or the name fills 256 bytes", "", true, Probe::None, Unit::None},
    {"DomainName", "the network domain name", "no platform call", "nil: the method answers no domain on any platform",
     "always nil", "", true, Probe::None, Unit::None},
    {"OSVersionString", "the system's name and version, as text",
     "on Linux: \"Mac OS X \" and no version numbers (the selectors fail); on the original platform: \"Mac OS X \" "
     "and the version numbers (Gestalt 'sys1', 'sys2', 'sys3')",
     "\"Mac OS X 0\": " KVX_NO_MAC_VERSION, "never nil", "", false, Probe::None, Unit::None},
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
     "on Linux: DMI product_serial (/sys/class/dmi/id), else, where that is a vendor's placeholder, the board's "
     "board_serial, else the device tree's serial-number; a placeholder (\"System Serial Number\", \"To be filled "
     "by O.E.M.\", \"Default string\", a serial of zeros) is no value; on the original platform: registry "
     "IOPlatformExpertDevice \"IOPlatformSerialNumber\"",
     "",
     "nil without root on a machine with DMI, on a machine with neither DMI nor a device-tree serial, and where "
     "every source holds a placeholder",
     "yes: DMI product_serial and board_serial are readable by root only", true, Probe::Serial, Unit::None},
    {"MacModel", "the machine's model",
     "on Linux: DMI product_name (/sys/class/dmi/id), else, where that is a vendor's placeholder (\"System Product "
     "Name\", \"To be filled by O.E.M.\"), the board's vendor and name (board_vendor, board_name), else the device "
     "tree's model (/proc/device-tree/model); on the original platform: registry IOPlatformExpertDevice \"model\"",
     "",
     "nil on a machine with neither DMI nor a device tree (many containers and virtual machines), and where every "
     "source holds a placeholder",
     "", false, Probe::Platform, Unit::None},
    {"MacUUID", "the machine's hardware UUID",
     "on Linux: DMI product_uuid, in upper case; a placeholder UUID (all zeros, all F, "
     "03000200-0400-0500-0006-000700080009) is no value; on the original platform: registry "
     "IOPlatformExpertDevice \"IOPlatformUUID\"",
     "",
     "nil without root on a machine with DMI, on every machine without DMI (a device tree has no UUID), and for a "
     "placeholder",
     "yes: DMI product_uuid is readable by root only", true, Probe::Uuid, Unit::None},
    {"SystemFont", "the name of the system's interface font",
     "on Linux: the bundle's own Carbon.framework (Contents/Frameworks): the family fontconfig matches for "
     "\"system-ui\", in Mac Roman (characters it lacks become ?); on the original platform: the system's Carbon "
     "framework",
     "", "nil when the framework cannot be loaded or fontconfig matches no font", "", false, Probe::Fontconfig,
     Unit::None},
    {"MacVRAMSize", "the video memory, in bytes",
     "on Linux: the connected DRM outputs (/sys/class/drm/card*-*), each with its card's mem_info_vram_total; on "
     "the original platform: \"IOFBMemorySize\" of the last active display that has one",
     "", "0 with no connected display (headless) or a driver that does not report VRAM (amdgpu does)", "", false,
     Probe::Displays, Unit::Bytes},
    {"MacHasHardwareAcceleratedCoreImage", "whether hardware-accelerated imaging works",
     "on Linux: a connected DRM output and an EGL OpenGL context on a hardware renderer (not llvmpipe, softpipe or "
     "swrast) whose extensions include GL_ARB_fragment_program (GLU); EGL is asked through its device or "
     "surfaceless platform, never a display server; on the original platform: a CGL pixel format for the main "
     "display",
     "",
     "false when headless, without libEGL.so.1 or libGLU.so.1, on a software renderer, without access to "
     "/dev/dri, or without the extension",
     "", false, Probe::DisplaysAndGL, Unit::None},
    {"MACAddress", "the primary Ethernet address, as 6 bytes",
     "on Linux: the physical Ethernet interfaces of one netlink link dump (physical: netlink names its device and "
     "no link kind, so a container's veth is none; sysfs is believed only for the same index and address; "
     "/sys/class/net where netlink cannot be had) whose address is six bytes, wired ones before wireless before "
     "USB (a USB device counts as built in where every port from the root hub down to it is fixed, as a board's "
     "own Ethernet behind its on-board hub; a dock's is not), then the lowest interface index, as 6 raw bytes; on "
     "the original platform: registry \"IOMACAddress\" of the primary Ethernet interface",
     "", "nil with no physical Ethernet interface that has a six-byte address", "", true, Probe::Network, Unit::None},
    {"MACAddressString", "the primary Ethernet address, as text", "MACAddress as text, XX:XX:XX:XX:XX:XX in upper case",
     "", "nil when MACAddress is nil", "", true, Probe::Network, Unit::None},
    {"ProcessorCount", "the number of processors", "on Linux: " KVX_ONLINE "; on the original platform: sysctl hw.ncpu",
     "", "1 when the count cannot be read", "", false, Probe::None, Unit::None},
    KVX_WINDOWS_ONLY("isWindows2000", "whether it is Windows 2000 (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindowsXP", "whether it is Windows XP (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindowsVista", "whether it is Windows Vista (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindows7", "whether it is Windows 7 (Windows only)", "false"),
    KVX_WINDOWS_ONLY("isWindows8", "whether it is Windows 8 (Windows only)", "false"),
    {"isMacOSX", "whether the system is Mac OS X", "no platform call",
     "true: the plug-in is the Mac OS X build, on every platform", "never false", "", false, Probe::None, Unit::None},
    {"CPUBrandString", "the processor's brand text",
     "on x86 Linux: CPUID leaves 0x80000002 to 0x80000004, the processor's own brand text; on ARM Linux, which has "
     "no CPUID: the designs of every present core (the device tree's cpus/cpu@N/compatible, the MIDR registers, "
     "/proc/cpuinfo's \"CPU implementer\" and \"CPU part\") from a fixed table, in the table's fixed rank (prime, "
     "then performance, then efficiency designs): \"ARM Cortex-A72\", \"ARM Cortex-A76 + Cortex-A55\"; a design the "
     "table lacks as \"ARM part 0xd8f\". This form is settled: MachineID digests it; on the original platform: "
     "CPUID, else Gestalt 'cput' and the PowerPC table",
     "",
     "nil on a processor without those leaves that is neither x86 nor ARM ('cput' fails), and on ARM when no "
     "design is named (a user-mode emulator shows its host's /proc/cpuinfo)",
     "", false, Probe::Brand, Unit::None},
    {"HardDiscSerial", "the serial number of the first disk with one",
     "on Linux: the first physical disk that reports a serial, taking the disk that holds the root file system "
     "first (through device-mapper and md slaves, a loop device's backing file, and the mount table's source "
     "where \"/\" has no disk number, as on btrfs; for a container's overlay, the host's root disk that the files "
     "its engine binds in come from), then fixed disks by name, then removable ones (so a USB stick never changes "
     "it); where no disk can be found behind \"/\" (a tmpfs) only a machine's one fixed disk: udev's "
     "ID_SERIAL_SHORT (/run/udev/data), else the sysfs serial, else SCSI VPD page 0x80; on the original platform: "
     "registry IOBlockStorageDriver",
     "",
     "nil when no disk listed reports a serial (many virtual disks; containers without /run/udev; a root on no "
     "disk beside several disks)",
     "", true, Probe::Disk, Unit::None},
    {"MachineID", "a digest that identifies this machine",
     "MD5 of \"MachineID\", HardDiscSerial, MacSerialNumber, MacModel and CPUBrandString (those not nil), as 32 "
     "upper-case hex digits",
     "", "never nil: libmd's MD5 is linked into the bundle",
     "yes: it digests MacSerialNumber, which only root can read on a machine with DMI", true, Probe::MachineId,
     Unit::None},
    {"_GetCPUName", "the processor family's name",
     "on Linux: Gestalt 'cput' answers 'ixxx' (generic x86) on x86, so the name comes from a fixed table keyed by "
     "sysctl hw.cputype and hw.cpusubtype; on other processors 'cput' has no code; on the original platform: "
     "Gestalt 'cput' and those tables",
     "\"Intel 386\" on every x86 machine, AMD included: Linux reports Mach's generic x86 pair (type 7, subtype 3, "
     "CPU_SUBTYPE_X86_ALL), which the table names Intel 386; nil on ARM and every other processor, for which the "
     "table has no code",
     "nil on a processor that is not x86, ARM included ('cput' fails)", "", false, Probe::None, Unit::None},
    {"_CurrentProcessorSpeed", "the processor's current clock, in MHz",
     "on Linux: the fastest processor's cpufreq scaling_cur_freq (" KVX_FASTEST "), else the first \"cpu MHz\" of "
     "/proc/cpuinfo (at most 32767); on the original platform: CurrentProcessorSpeed, MHz",
     "", "0 when neither can be read", "", false, Probe::Cpufreq, Unit::MHz},
    {"_MaximumProcessorSpeed", "the processor's highest clock, in MHz",
     "on Linux: the highest cpufreq cpuinfo_max_freq of the online processors' policies, the turbo or boost clock "
     "where there is one (at most 32767); on the original platform: MaximumProcessorSpeed, MHz",
     "", "0 without cpufreq (most virtual machines and containers)", "", false, Probe::Cpufreq, Unit::MHz},
    {"_MinimumProcessorSpeed", "the processor's lowest clock, in MHz",
     "on Linux: the fastest processor's cpufreq cpuinfo_min_freq (" KVX_FASTEST ") (at most 32767); on the "
     "original platform: MinimumProcessorSpeed, MHz",
     "", "0 without cpufreq (most virtual machines and containers)", "", false, Probe::Cpufreq, Unit::MHz},
    {"_CPUSpeedHz", "the processor's clock, in Hz", KVX_CLOCK, "", "-1 when none of these can be read", "", false,
     Probe::Cpufreq, Unit::Hz},
    {"_BusSpeed", "the bus clock, in Hz",
     "on Linux: none (the selector fails); on the original platform: Gestalt "
     "'bclk' (Hz)",
     "-1: " KVX_NO_BUS_CLOCK, "-1 when 'bclk' fails: always on Linux", "", false, Probe::None, Unit::Hz},
    {"_CPUCount", "the number of processors", "on Linux: " KVX_ONLINE "; on the original platform: MPProcessors", "",
     "0 when the count cannot be read (passed through)", "", false, Probe::None, Unit::None},
};

#undef KVX_WINDOWS_ONLY
#undef KVX_RELEASE_FROM
#undef KVX_VERSION_NUMBER
#undef KVX_ONLINE
#undef KVX_CLOCK
#undef KVX_FASTEST
#undef KVX_NO_BUS_CLOCK
#undef KVX_NO_MAC_VERSION
#undef KVX_WINDOWS

}  // namespace

// Pairs the table's first row with its number of rows. The size of the array divided by the size
// of one row is worked out by the compiler, so the 57 rows above give 57 and a row added or
// removed is counted without a change here. This works only where kExplanations is still seen as
// an array: through a pointer the same division would use the pointer's size. The table has
// internal linkage, so code outside this source file reaches it through this function or
// explanationOf(). Rows come in the order they are written above.
Explanations explanations() { return {kExplanations, sizeof kExplanations / sizeof kExplanations[0]}; }

// Finds the row of one method by its full name, exactly as the table spells it: case, the leading
// underscore and any argument list count. BusSpeed and _BusSpeed are thus two answers, and so are
// WinProductKey and WinProductKey(path, name, keyStartIndex); the short name never finds the long
// one. The name may be part of a longer text, as a string_view carries its own length, and it is
// not kept after the call. The result points into the constant table, so it stays valid as long as
// the program runs and the caller must not free it.
const Explanation* explanationOf(std::string_view name) {
  // The loop variable has to be a reference: its address is returned, and the address of a copy
  // would dangle as soon as the function ends. The rows are tried one by one from the top, so
  // BusSpeed is found at the first comparison and _CPUCount at the 57th. The lookup therefore
  // needs no sorted table, and rows may be moved freely as far as it is concerned. No two rows
  // share a name now; if two did, the first would win and the second could be reached only through
  // explanations().
  for (const Explanation& e : kExplanations)
    if (name == e.name) return &e;
  // Reached only when every row has been compared without a match, as for "busspeed" in lower
  // case, for "WinProductKey(" cut off at the bracket, or for an empty name, which no row has. An
  // unknown name is thus an ordinary result and not an error raised here, and the caller must test
  // the pointer before reading a row through it.
  return nullptr;
}

}  // namespace cli
