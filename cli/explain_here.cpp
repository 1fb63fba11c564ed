// What this machine shows for an answer (--explain's "here:" line), read as the plug-in reads it:
// through the plug-in's own Linux machine, whose one reader opens regular files alone, each
// within its bound, and whose registry names the disk and the interface that answer. A fact that
// this process cannot see (a /sys that a sandbox leaves unmounted, a file only root may read) is
// told apart from one the machine does not have.
#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli/explain.h"
#include "kvx_libraries.h"
#include "machine/linux/arm_names.h"
#include "machine/linux/cpufreq.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/network_links.h"
#include "machine/linux/registry_parts.h"

namespace cli {

namespace {

using kvx::platform::Folder;
using kvx::platform::IdentityFile;
using kvx::platform::LinuxMachine;

// True once the folder gives one entry; nothing further is read. An empty folder gives false, so a
// bare /sys mount point with nothing mounted on it counts as not mounted for the callers below.
bool listsAnything(const LinuxMachine& m, const char* folder) {
  Folder f(m, folder);
  return f.next() != nullptr;
}

// An empty side brings no separator, so a note can be built up from an empty string: "" and "a"
// give "a", then "a" and "b" give "a; b".
std::string joined(const std::string& first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return first;
  return first + "; " + second;
}

// The files that the platform expert's property `key` was looked for in, and what each gave.
std::string platformNote(const LinuxMachine& m, const std::string& key) {
  std::string note;
  for (const IdentityFile& f : kvx::platform::platformIdentityTrail(m)) {
    // An entry with an empty key belongs to every property and is kept for each of them; an entry
    // for another property is skipped, so the serial's note does not list the UUID's file.
    if (!f.key.empty() && f.key != key) continue;
    switch (f.outcome) {
      case IdentityFile::Answered: note = joined(note, f.file + " answered"); break;
      case IdentityFile::Placeholder: note = joined(note, f.file + " holds a vendor's placeholder"); break;
      case IdentityFile::Unreadable:
        // The "(root only)" hint is kept for paths with /dmi/ in them. Any other file that cannot
        // be read is reported without a reason, since root may not be what is lacking.
        note = joined(note, f.file + " cannot be read by this process" +
                                (f.file.find("/dmi/") != std::string::npos ? std::string(" (root only)") : ""));
        break;
      case IdentityFile::Absent:
        // The absent DMI folder speaks for the firmware as a whole. A missing device tree then
        // continues that phrase without a "; ", giving "this machine has no DMI
        // (/sys/class/dmi/id) and no device tree (/proc/device-tree)". When the device tree does
        // list something, only the single file is reported as not there.
        if (f.file == "/sys/class/dmi/id") note = joined(note, "this machine has no DMI (" + f.file + ")");
        else if (f.file.rfind("/proc/device-tree/", 0) == 0 && !listsAnything(m, "/proc/device-tree"))
          note += " and no device tree (/proc/device-tree)";
        else note = joined(note, f.file + " is not there");
        break;
      case IdentityFile::Hidden: note = joined(note, "/sys is not mounted here (a sandbox hides the firmware)"); break;
    }
  }
  return note;
}

// Which file the processor's clock comes from; why none where none does.
std::string clockNote(LinuxMachine& m) {
  namespace sysfacts = kvx::platform::sysfacts;
  // /sys is tested first, because without it a missing cpufreq folder would say nothing about the
  // machine. This half of the note is given whether or not a clock is found below.
  std::string cpufreq;
  if (!listsAnything(m, "/sys")) cpufreq = "/sys is not mounted here, so cpufreq cannot be seen";
  else if (sysfacts::CpufreqFolder fastest = sysfacts::fastestCpufreq(m); !fastest.present)
    cpufreq = "this machine has no cpufreq (/sys/devices/system/cpu/cpu0/cpufreq)";
  else cpufreq = "the fastest processor's cpufreq is " + fastest.folder;
  std::string source;
  // A clock other than 0 ends here with the source that the call filled in. A clock of 0 goes on
  // to the two endings that say why /proc/cpuinfo did not help: it could not be read, or it was
  // read and held no usable value.
  if (sysfacts::processorClockHz(m, &source)) return cpufreq + "; the clock from " + source;
  bool absent = false;
  if (!m.read("/proc/cpuinfo", kvx::platform::bounds::kCpuinfo, &absent))
    return cpufreq + "; /proc/cpuinfo cannot be read here";
  return cpufreq + "; /proc/cpuinfo gives no cpu MHz";
}

std::string diskNote(const LinuxMachine& m) {
  if (!listsAnything(m, "/sys")) return "/sys is not mounted here, so no disk can be seen";
  // The trail's root and answer are separate optionals: the disk of / can be known while no disk
  // reports a serial, and the other way round. That is why the sentence about / is built first and
  // closes both results.
  kvx::platform::DiskTrail trail = kvx::platform::diskTrail(m);
  std::string root =
      trail.root
          ? "the disk of / is " + *trail.root
          : "the disk of / cannot be known here (no disk behind /: a tmpfs, an overlay of unknown layers), so only "
            "a machine's one fixed disk is taken";
  if (!trail.answer) return "no disk listed reports a serial; " + root;
  return "disk " + trail.answer->disk + ", its serial from " + trail.answer->file + "; " + root;
}

std::string networkNote(const LinuxMachine& m) {
  // m is const here, so the registry is asked of a local copy.
  LinuxMachine machine = m;
  kvx::platform::Registry r = machine.registry("IOEthernetInterface");
  int count = 0;
  std::string primary;
  for (const kvx::platform::RegistryEntry& e : r.entries) {
    if (e.className != "IOEthernetInterface") continue;
    ++count;
    // Both values are gathered over the whole property list before they are used, because "BSD
    // Name" may come before or after "IOPrimaryInterface".
    bool isPrimary = false;
    std::string name;
    for (const auto& [key, value] : e.properties) {
      if (key == "IOPrimaryInterface") isPrimary = value.boolean;
      if (key == "BSD Name") name = value.bytes;
    }
    if (isPrimary) primary = name;
  }
  // Netlink asks the running kernel and knows nothing of a root folder, so it is tried only when
  // the machine is the real one; otherwise /sys/class/net is the source named.
  bool netlink = m.real() && kvx::platform::netlinkLinks(m).has_value();
  std::string from = netlink    ? "a netlink dump"
                     : m.real() ? "/sys/class/net: netlink is closed here"
                                : "/sys/class/net";
  // With neither source open, an empty list says nothing about the machine, so this has to come
  // before the line that reports no interface.
  if (!netlink && !listsAnything(m, "/sys"))
    return m.real() ? "netlink is closed and /sys is not mounted here" : "/sys is not mounted here";
  if (primary.empty()) return "no physical Ethernet interface with a six-byte address (" + from + ")";
  // A primary name was found on a counted entry, so count is at least 1 here and the plural needs
  // only the test for more than one.
  return "interface " + primary + ", of " + std::to_string(count) + " physical Ethernet interface" +
         (count > 1 ? "s" : "") + " (" + from + ")";
}

std::string userNote() {
  uid_t uid = ::geteuid();
  // The strings that found points to lie in this buffer, so it has to outlive every use of the
  // entry below. ERANGE means the buffer is too small: it grows from 16384 to 65536, 262144 and
  // 1048576 bytes, and after a try at the last size the loop gives up.
  std::vector<char> buffer(16384);
  passwd entry{}, *found = nullptr;
  int error;
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 4);
  // getpwuid_r returns the error itself and does not report a missing user as one: 0 with a null
  // found means that the lookup worked and there is no such entry. An ERANGE left over from the
  // last try ends here too.
  if (error != 0) return "the password database cannot be read here";
  if (!found) return "this user (uid " + std::to_string(uid) + ") has no password entry";
  std::string gecos = found->pw_gecos ? found->pw_gecos : "";
  // The full name is the GECOS text up to the first comma: "Full Name,Room 1" gives "Full Name".
  // Without a comma find gives npos and substr takes the whole text.
  std::string name = gecos.substr(0, gecos.find(','));
  return "uid " + std::to_string(uid) + " is " + found->pw_name + " in the password database" +
         (name.empty() ? ", whose full name (GECOS) is empty" : "");
}

// Which of MachineID's four inputs this machine gives.
std::string machineIdNote(LinuxMachine& m) {
  // Each of the four inputs goes into exactly one of these lists, so an empty nil list below means
  // that all four were found.
  std::vector<std::string> had, nil;
  kvx::platform::DiskTrail disk = kvx::platform::diskTrail(m);
  (disk.answer ? had : nil).push_back(disk.answer ? "HardDiscSerial (" + disk.answer->disk + ")" : "HardDiscSerial");
  bool serial = false, model = false;
  // One pass looks for both keys. The presence of a key is enough; its value is not looked at.
  for (const auto& [key, value] : kvx::platform::platformIdentity(m)) {
    serial = serial || key == "IOPlatformSerialNumber";
    model = model || key == "model";
  }
  (serial ? had : nil).push_back("MacSerialNumber");
  (model ? had : nil).push_back("MacModel");
  // Leaf 0x80000000 gives the highest extended leaf, and the brand text needs 0x80000002 to
  // 0x80000004, so the range is tested before a brand leaf is read. The low byte of the first
  // leaf's eax is the text's first character; 0 there means an empty brand.
  bool brand = m.cpuid(0x80000000u, 0).eax >= 0x80000004u && (m.cpuid(0x80000002u, 0).eax & 0xff) != 0;
  (brand ? had : nil).push_back("CPUBrandString");
  // Joins names as in a sentence: one gives "a", two give "a and b", three give "a, b and c".
  auto list = [](const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return out;
  };
  std::string note = had.empty() ? "it digests none of its four inputs here" : "it digests " + list(had) + " here";
  if (!nil.empty()) note += "; nil here: " + list(nil);
  return note;
}

// Where the brand text comes from: the processor's CPUID, or on ARM which sources named its
// designs.
std::string brandNote(LinuxMachine& m) {
  namespace sysfacts = kvx::platform::sysfacts;
  if (m.architecture() == kvx::platform::Architecture::X86) return "the processor's own brand leaves (CPUID)";
  if (m.architecture() != kvx::platform::Architecture::Arm) return "no CPUID and no ARM designs on this processor";
  // The call needs a list to fill, but the note uses only the counts and flags that come back in
  // from.
  std::vector<sysfacts::ArmCoreKind> kinds;
  sysfacts::ArmCoreSources from;
  sysfacts::armCoreKindsPresent(m, kinds, &from);
  std::string note = from.treeCores == 0 ? "no device tree names the cores"
                                         : "the device tree names " + std::to_string(from.treeNamed) + " of its " +
                                               std::to_string(from.treeCores) + " cores (/proc/device-tree/cpus)";
  note += "; the MIDR registers name " + std::to_string(from.midrCores) + " online cores";
  note += from.cpuinfo ? "; /proc/cpuinfo names the online ones" : "; /proc/cpuinfo cannot be read here";
  return note;
}

std::string displaysNote(const LinuxMachine& m) {
  if (!listsAnything(m, "/sys")) return "/sys is not mounted here, so no display output can be seen";
  int connected = 0;
  Folder drm(m, "/sys/class/drm");
  while (const char* entry = drm.next()) {
    std::string name = entry;
    // Outputs are named after their card, as in card0-HDMI-A-1. The card itself (card0) has no
    // hyphen and a render node (renderD128) lacks the prefix, so neither is counted.
    if (name.rfind("card", 0) != 0 || name.find('-') == std::string::npos) continue;
    connected +=
        kvx::platform::attribute(m, "/sys/class/drm/" + name + "/status") == std::optional<std::string>("connected");
  }
  if (connected == 0) return "this machine has no connected display output (/sys/class/drm)";
  return "this machine has " + std::to_string(connected) + " connected display output" + (connected > 1 ? "s" : "");
}

// Whether the dynamic loader opens the library in this process: already loaded, or loadable (then
// closed again; only the library's own initialisers run, none of its functions is called).
bool loadable(const char* soname) {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, and then no
  // initialiser runs. Either dlopen adds one reference, so the single dlclose below balances both
  // ways and leaves a library loaded earlier in place.
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
  if (!library) library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return false;
  dlclose(library);
  return true;
}

}  // namespace

std::string libraryNote(const char* soname, const char* package, const char* consequence) {
  if (loadable(soname)) return {};
  return std::string(soname) + " cannot be loaded on this machine (Debian package " + package + "), so " + consequence;
}

std::string machineNote(Probe probe, const std::string& root) {
  // The machine is made anew for each call, below root. The user's note and the library notes do
  // not use it: they describe this process and its loader whatever root is.
  LinuxMachine m(root);
  switch (probe) {
    case Probe::Platform: return platformNote(m, "model");
    case Probe::Serial: return platformNote(m, "IOPlatformSerialNumber");
    case Probe::Uuid: return platformNote(m, "IOPlatformUUID");
    case Probe::Cpufreq: return clockNote(m);
    case Probe::Disk: return diskNote(m);
    case Probe::Network:
      return joined(networkNote(m), libraryNote(kvx::libraries::kMnl, kvx::libraries::kMnlPackage,
                                                "the interfaces are read from /sys/class/net"));
    case Probe::User: return userNote();
    case Probe::Brand: return brandNote(m);
    case Probe::Displays: return displaysNote(m);
    case Probe::Fontconfig:
      return libraryNote(kvx::libraries::kFontconfig, kvx::libraries::kFontconfigPackage, "SystemFont is nil");
    case Probe::MachineId: return machineIdNote(m);
    case Probe::DisplaysAndGL:
      return joined(
          displaysNote(m),
          joined(libraryNote(kvx::libraries::kEgl, kvx::libraries::kEglPackage, "the GL test answers false"),
                 libraryNote(kvx::libraries::kGlu, kvx::libraries::kGluPackage, "the GL test answers false")));
    // None has nothing to add and reaches the empty return. As the switch has no default, a
    // compiler that warns about unhandled enumerators can point out a new Probe without a case.
    case Probe::None: break;
  }
  return {};
}

std::string rootOnlyNote(const std::string& root) {
  // Whatever the user id: root in a user namespace may be unable to read them too.
  std::vector<std::string> unreadable;
  for (const IdentityFile& f : kvx::platform::platformIdentityTrail(LinuxMachine(root)))
    if (f.outcome == IdentityFile::Unreadable && f.file.find("/dmi/") != std::string::npos)
      unreadable.push_back(f.file);
  // With every DMI file readable, or no DMI at all, there is nothing to warn about. Files outside
  // /dmi/ were left out above, because the note's wording speaks of root only.
  if (unreadable.empty()) return {};
  std::string files;
  for (const std::string& f : unreadable) files += (files.empty() ? "" : ", ") + f;
  return "note: this process cannot read " + files +
         " (root only), so MacSerialNumber, MacUUID and MachineID differ from root's";
}

}  // namespace cli
