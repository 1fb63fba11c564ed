// What each answer of the SystemInformationKVX module means on Linux: a one-line meaning, where it
// comes from, whether Linux fixes it and why, when it is nil, 0 or -1, and what only root can
// read. This table is the one place these facts are kept; the method table in doc/methods.md and
// the man page's METHODS are checked against it. It is constant data: nothing is built at start-up.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/render.h"

namespace cli {

// What the CLI looks at on this machine to say more about an answer: the files that the model
// (Platform), the serial (Serial) or the UUID (Uuid) came from or why none did, the clock's file,
// the disk and the interface that answered, the user's password entry, the brand text's sources
// (Brand), MachineID's inputs (MachineId). Fontconfig, Network and DisplaysAndGL also say when a
// library the answer needs or uses cannot be loaded here.
enum class Probe {
  None,
  Platform,
  Cpufreq,
  Displays,
  Fontconfig,
  MachineId,
  DisplaysAndGL,
  Serial,
  Uuid,
  Disk,
  Network,
  User,
  Brand
};

struct Explanation {
  std::string_view name;     // the method's distinct name
  std::string_view meaning;  // what the answer is, in one short line
  std::string_view source;   // where the answer comes from on Linux
  std::string_view fixed;    // why Linux always gives this answer; empty when it does not
  std::string_view neutral;  // when the answer is nil, 0, -1 (or false) and what that says
  std::string_view root;     // what only root can read; empty when nothing
  bool identifying;          // masked by --sanitize
  Probe probe;
  Unit unit;  // shown beside a number in the text output
};

// The rows in table order.
struct Explanations {
  const Explanation* rows;
  size_t count;
  size_t size() const { return count; }
  const Explanation& operator[](size_t i) const { return rows[i]; }
  const Explanation* begin() const { return rows; }
  const Explanation* end() const { return rows + count; }
};

// Every method of the module, in table order.
Explanations explanations();

// The row of a method, or null.
const Explanation* explanationOf(std::string_view name);

// What this machine shows for the row's probe ("disk vda, its serial from /sys/block/vda/serial",
// "/sys is not mounted here (a sandbox hides the firmware)"); empty when there is nothing to add.
// `root` is the folder below which the machine's files are read. Every file is read through the
// plug-in's Linux machine, as the plug-in reads it (cli/explain_here.cpp).
std::string machineNote(Probe probe, const std::string& root = "");

// "<soname> cannot be loaded on this machine (Debian package <package>), so <consequence>" when
// the dynamic loader cannot open the library; empty when it can.
std::string libraryNote(const char* soname, const char* package, const char* consequence);

// The one-line note for a process that cannot read the DMI serial or UUID file of its machine
// (a user other than root; root in a user namespace), whatever its user id; empty otherwise.
// `root` is the folder below which the machine's files are read.
std::string rootOnlyNote(const std::string& root = "");

}  // namespace cli
