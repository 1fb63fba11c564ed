// What each answer of the SystemInformationKVX module means on Linux: where it comes from, whether
// Linux fixes it and why, when it is nil, 0 or -1, and what only root can read. This table is the
// one place these facts are kept; the README's method table is checked against it.
#pragma once

#include <string>
#include <vector>

namespace cli {

// What the CLI looks at on this machine to say more about an answer. Fontconfig, PlatformAndMd5
// and DisplaysAndGL also say when a library the answer needs cannot be loaded here.
enum class Probe { None, Platform, Cpufreq, Displays, Fontconfig, PlatformAndMd5, DisplaysAndGL };

struct Explanation {
  std::string name;     // the method's distinct name
  std::string source;   // where the answer comes from on Linux
  std::string fixed;    // why Linux always gives this answer; empty when it does not
  std::string neutral;  // when the answer is nil, 0, -1 (or false) and what that says
  std::string root;     // what only root can read; empty when nothing
  bool identifying = false;  // masked by --sanitize
  Probe probe = Probe::None;
};

// Every method of the module, in table order.
const std::vector<Explanation>& explanations();

// The row of a method, or null.
const Explanation* explanationOf(const std::string& name);

// What this machine shows for the row's probe ("no DMI and no device tree here", ...); empty when
// there is nothing to add. `root` is the folder below which the machine's files are read.
std::string machineNote(Probe probe, const std::string& root = "");

// "<soname> cannot be loaded on this machine (Debian package <package>), so <consequence>" when
// the dynamic loader cannot open the library; empty when it can.
std::string libraryNote(const char* soname, const char* package, const char* consequence);

// The one-line note for a user other than root on a machine whose DMI serial or UUID file exists
// but cannot be read; empty otherwise. `dmi` is the DMI folder.
std::string rootOnlyNote(const std::string& dmi = "/sys/class/dmi/id");

}  // namespace cli
