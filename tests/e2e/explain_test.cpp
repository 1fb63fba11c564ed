// The explanation of every answer: one row per method of the module, the method table of
// doc/methods.md and the man page's METHODS made from the same rows, the CLI's --explain output
// (wrapped to the width), --list --explain, and the note for users other than root.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/explain.h"
#include "cli/methods.h"
#include "e2e/support.h"
#include "kvx_libraries.h"

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<cli::Method> moduleMethods() {
  const REALmoduleDefinition* m = e2e::startedModule();
  return m ? cli::methodsOf(*m) : std::vector<cli::Method>{};
}

TEST(Explain, EveryMethodHasOneRowInTableOrder) {
  std::vector<cli::Method> methods = moduleMethods();
  ASSERT_EQ(methods.size(), cli::explanations().size());
  for (size_t i = 0; i < methods.size(); ++i) {
    const cli::Explanation& e = cli::explanations()[i];
    EXPECT_EQ(methods[i].name, e.name);
    EXPECT_FALSE(e.source.empty()) << e.name;
    EXPECT_FALSE(e.neutral.empty()) << e.name;
    // A meaning fits beside the name column of --list --explain (36) in 80 columns.
    EXPECT_FALSE(e.meaning.empty()) << e.name;
    EXPECT_LE(e.meaning.size(), 44u) << e.name;
  }
}

// A Markdown table cell: the characters that would end the cell or start markup escaped.
std::string cell(std::string_view text) {
  if (text.empty()) return "-";
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '*' || c == '<') out += '\\';
    out += c;
  }
  return out;
}

// The text made from the rows, written into the build tree when the document lacks it (so that it
// can be copied into the document) and gone from there when the document has it; gives the file.
std::string writtenWhereMissing(const std::string& doc, const std::string& made, const std::string& sought,
                                const char* name) {
  fs::path written = fs::path(KVX_BINARY_DIR) / name;
  std::error_code ec;
  if (doc.find(sought) != std::string::npos) {
    fs::remove(written, ec);
    return {};
  }
  std::ofstream(written) << made;
  return written.string();
}

// The method table of doc/methods.md is made from the explanation rows: when they change, copy the
// table this test writes into that file.
TEST(Explain, MethodTableIsTheExplanationTable) {
  std::string table =
      "| Method | Type | Meaning | Source on Linux | Fixed on Linux | nil, 0 or -1 when | Needs root |\n"
      "|---|---|---|---|---|---|---|\n";
  std::vector<cli::Method> methods = moduleMethods();
  ASSERT_EQ(methods.size(), cli::explanations().size());
  for (size_t i = 0; i < methods.size(); ++i) {
    const cli::Explanation& e = cli::explanations()[i];
    table += "| `" + std::string(e.name) + "` | " + methods[i].declaration.type + " | " + cell(e.meaning) + " | " +
             cell(e.source) + " | " + cell(e.fixed) + " | " + cell(e.neutral) + " | " + cell(e.root) + " |\n";
  }
  std::string written =
      writtenWhereMissing(readAll(std::string(KVX_SOURCE_DIR) + "/doc/methods.md"), table, table, "methods-table.md");
  EXPECT_EQ(written, "") << "doc/methods.md's method table differs from cli/explain.cpp: the table made from it is in "
                         << written;
}

// Text as roff: backslashes and hyphens escaped, a line that would start a request guarded.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// The man page's METHODS section is made from the same rows: when they change, copy the section
// this test writes into doc/kvx-sysinfo.1.
TEST(Explain, ManPageMethodsAreTheExplanationTable) {
  std::string section =
      ".SH METHODS\n"
      "In table order, each with its result type and what it answers; \\fB\\-\\-explain\\fR says why an\n"
      "answer is what it is on this machine.\n";
  std::vector<cli::Method> methods = moduleMethods();
  ASSERT_EQ(methods.size(), cli::explanations().size());
  for (size_t i = 0; i < methods.size(); ++i) {
    const cli::Explanation& e = cli::explanations()[i];
    section += ".TP\n\\fB" + roff(e.name) + "\\fR (" + methods[i].declaration.type + ")\n" + roff(e.meaning) + "\n";
  }
  std::string written = writtenWhereMissing(readAll(std::string(KVX_SOURCE_DIR) + "/doc/kvx-sysinfo.1"), section,
                                            section + ".SH ", "man-methods.roff");
  EXPECT_EQ(written, "") << "doc/kvx-sysinfo.1's METHODS differ from cli/explain.cpp: the section made from it is in "
                         << written;
}

// --explain's text joined back into one line per fact: the lines that continue a fact are
// indented to its text.
std::string unwrapped(const std::string& out) {
  std::string joined;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    if (line.rfind("             ", 0) == 0 && !joined.empty() && line.size() > 13 && line[13] != ' ')
      joined.back() = ' ', joined += line.substr(13) + "\n";
    else joined += line + "\n";
    at = end + 1;
  }
  return joined;
}

TEST(Explain, TheCliGivesEachFactOfAMethod) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " --explain MacModel LogicalRAM _GetCPUName");
  ASSERT_EQ(r.status, 0) << r.out;
  r.out = unwrapped(r.out);
  for (const char* name : {"MacModel", "LogicalRAM", "_GetCPUName"}) {
    const cli::Explanation* e = cli::explanationOf(name);
    ASSERT_NE(e, nullptr);
    for (std::string_view fact : {e->source, e->fixed, e->neutral})
      if (!fact.empty()) {
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
      }
  }
  EXPECT_NE(r.out.find("    fixed:   \"Intel 386\" on every x86 machine"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    here:    " + cli::machineNote(cli::Probe::Platform)), std::string::npos) << r.out;

  r = e2e::run(std::string(KVX_CLI) + " --explain Half --plugin " + KVX_SAMPLE_PLUGIN);
  EXPECT_NE(r.out.find("    (no explanation for this method)\n"), std::string::npos) << r.out;
}

size_t widestLine(const std::string& out) {
  size_t widest = 0;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    widest = std::max(widest, end - at);
    at = end + 1;
  }
  return widest;
}

// The explanations fit the width: COLUMNS where it is set, 80 when the output is no terminal;
// nothing is lost in the wrapping.
TEST(Explain, TheCliWrapsToTheWidth) {
  // The explanation lines alone (answers such as AvailableRAM change from run to run, and one
  // declaration is wider than any terminal).
  auto explanationLines = [](const std::string& out) {
    std::string lines;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      std::string line = out.substr(at, end - at);
      if (line.rfind("    ", 0) == 0) lines += line + "\n";
      at = end + 1;
    }
    return lines;
  };
  const std::string all = std::string(KVX_CLI) + " --explain 2>/dev/null";
  e2e::Run whole = e2e::run("env -u COLUMNS " + all);
  e2e::Run narrow = e2e::run("COLUMNS=60 " + all);
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(narrow.status, 0);
  std::string wide = explanationLines(whole.out), thin = explanationLines(narrow.out);
  EXPECT_LE(widestLine(wide), 80u) << wide;
  EXPECT_GT(widestLine(wide), 70u) << "the lines are filled";
  EXPECT_LE(widestLine(thin), 60u) << thin;
  EXPECT_EQ(explanationLines(unwrapped(narrow.out)), explanationLines(unwrapped(whole.out)));
  for (const cli::Explanation& e : cli::explanations())
    EXPECT_NE(unwrapped(whole.out).find(std::string(e.source)), std::string::npos) << e.name;
}

TEST(Explain, ListGivesEachNameWithItsMeaningOnOneLine) {
  e2e::Run r = e2e::run("env -u COLUMNS " + std::string(KVX_CLI) + " --list --explain");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_LE(widestLine(r.out), 80u) << r.out;
  std::vector<cli::Method> methods = moduleMethods();
  for (const cli::Method& m : methods) {
    const cli::Explanation* e = cli::explanationOf(m.name);
    ASSERT_NE(e, nullptr) << m.name;
    // A name that fills the column has its meaning on the next line, indented to the column.
    std::string line = m.name.size() > 34
                           ? m.name + "\n" + std::string(36, ' ') + std::string(e->meaning) + "\n"
                           : m.name + std::string(36 - m.name.size(), ' ') + std::string(e->meaning) + "\n";
    EXPECT_NE(("\n" + r.out).find("\n" + line), std::string::npos) << line << r.out;
  }
}

// A machine's folders, as a test makes them.
class MachineFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kvx-machine-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }
  void file(const std::string& path, const std::string& content, mode_t mode) {
    fs::path p = root_ / path.substr(1);
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    chmod(p.c_str(), mode);
  }
  fs::path root_;
};

// Each note names the file or device that answered, and tells what this process cannot see (a /sys
// that is not mounted) from what the machine does not have.
TEST_F(MachineFolder, NotesSayWhatThisMachineHas) {
  using cli::machineNote;
  using cli::Probe;
  const std::string root = root_.string();
  EXPECT_EQ(machineNote(Probe::Platform, root), "/sys is not mounted here (a sandbox hides the firmware)");
  EXPECT_EQ(machineNote(Probe::Serial, root), "/sys is not mounted here (a sandbox hides the firmware)");
  EXPECT_EQ(machineNote(Probe::Cpufreq, root),
            "/sys is not mounted here, so cpufreq cannot be seen; /proc/cpuinfo cannot be read here");
  EXPECT_EQ(machineNote(Probe::Disk, root), "/sys is not mounted here, so no disk can be seen");
#if defined(__i386__) || defined(__x86_64__)
  EXPECT_EQ(machineNote(Probe::Brand, root), "the processor's own brand leaves (CPUID)");
#elif defined(__aarch64__) || defined(__arm__)
  EXPECT_EQ(
      machineNote(Probe::Brand, root),
      "no device tree names the cores; the MIDR registers name 0 online cores; /proc/cpuinfo cannot be read here");
#endif
  EXPECT_EQ(machineNote(Probe::Network, root), "/sys is not mounted here");
  EXPECT_EQ(machineNote(Probe::Displays, root), "/sys is not mounted here, so no display output can be seen");

  file("/sys/devices/system/cpu/online", "0\n", 0444);
  EXPECT_EQ(machineNote(Probe::Platform, root),
            "this machine has no DMI (/sys/class/dmi/id) and no device tree (/proc/device-tree)");
  EXPECT_EQ(machineNote(Probe::Cpufreq, root),
            "this machine has no cpufreq (/sys/devices/system/cpu/cpu0/cpufreq); /proc/cpuinfo cannot be read here");
  file("/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2400.000\n", 0444);
  EXPECT_EQ(
      machineNote(Probe::Cpufreq, root),
      "this machine has no cpufreq (/sys/devices/system/cpu/cpu0/cpufreq); the clock from /proc/cpuinfo (cpu MHz)");
  file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n", 0444);
  file("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "2900000\n", 0444);
  EXPECT_EQ(machineNote(Probe::Cpufreq, root),
            "the fastest processor's cpufreq is /sys/devices/system/cpu/cpu0/cpufreq; the clock from "
            "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency");

  file("/proc/device-tree/model", "Board", 0444);
  EXPECT_EQ(machineNote(Probe::Platform, root),
            "this machine has no DMI (/sys/class/dmi/id); /proc/device-tree/model answered");
  file("/sys/class/dmi/id/product_name", "System Product Name\n", 0444);
  file("/sys/class/dmi/id/board_name", "PRIME B450M-A\n", 0444);
  EXPECT_EQ(machineNote(Probe::Platform, root),
            "/sys/class/dmi/id/product_name holds a vendor's placeholder; /sys/class/dmi/id/board_name answered; "
            "/sys/class/dmi/id/board_vendor is not there");

  // The disk and its serial file, the interface.
  EXPECT_EQ(machineNote(Probe::Disk, root),
            "no disk listed reports a serial; the disk of / cannot be known here (no disk behind /: a tmpfs, an "
            "overlay of unknown layers), so only a machine's one fixed disk is taken");
  file("/sys/block/vda/dev", "254:0\n", 0444);
  file("/sys/block/vda/serial", "overlayblk\n", 0444);
  fs::create_directories(root_ / "sys/devices/virtio1");
  fs::create_directory_symlink("../../devices/virtio1", root_ / "sys/block/vda/device");
  fs::create_directories(root_ / "sys/dev/block");
  fs::create_directory_symlink("../../block/vda", root_ / "sys/dev/block/254:0");
  file("/proc/self/mountinfo", "28 1 254:0 / / rw - ext4 /dev/vda rw\n", 0444);
  EXPECT_EQ(machineNote(Probe::Disk, root), "disk vda, its serial from /sys/block/vda/serial; the disk of / is vda");
  EXPECT_EQ(machineNote(Probe::Network, root),
            "no physical Ethernet interface with a six-byte address (/sys/class/net)");
  file("/sys/class/net/eth0/type", "1\n", 0444);
  file("/sys/class/net/eth0/ifindex", "2\n", 0444);
  file("/sys/class/net/eth0/address", "02:fc:00:00:00:01\n", 0444);
  fs::create_directories(root_ / "sys/devices/virtio0");
  fs::create_directory_symlink("../../../devices/virtio0", root_ / "sys/class/net/eth0/device");
  EXPECT_EQ(machineNote(Probe::Network, root), "interface eth0, of 1 physical Ethernet interface (/sys/class/net)");
  // MachineID says which of its inputs it had.
  std::string id = machineNote(Probe::MachineId, root);
  // (CPUBrandString is the processor's own on x86, and nil on an ARM build over this tree.)
  EXPECT_EQ(id.rfind("it digests HardDiscSerial (vda)", 0), 0u) << id;
  EXPECT_LT(id.find("MacModel"), id.find("; nil here: MacSerialNumber")) << id;

  EXPECT_EQ(machineNote(Probe::Displays, root), "this machine has no connected display output (/sys/class/drm)");
  file("/sys/class/drm/card0-HDMI-A-1/status", "connected\n", 0444);
  file("/sys/class/drm/card0-DP-1/status", "disconnected\n", 0444);
  file("/sys/class/drm/card0/dev", "226:0\n", 0444);
  EXPECT_EQ(machineNote(Probe::Displays, root), "this machine has 1 connected display output");
  // A planted FIFO is read as the plug-in reads it: unreadable, at once.
  ASSERT_EQ(mkfifo((root_ / "sys/class/drm/card0-DP-2").c_str(), 0600), 0);
  fs::create_directories(root_ / "sys/class/drm/card0-DP-3");
  ASSERT_EQ(mkfifo((root_ / "sys/class/drm/card0-DP-3/status").c_str(), 0600), 0);
  EXPECT_EQ(machineNote(Probe::Displays, root), "this machine has 1 connected display output");
  EXPECT_EQ(machineNote(Probe::None, root), "");
  // With every library loadable (as on this test machine), the probes that also look for one say
  // what the machine's folders show, and nothing more.
  EXPECT_EQ(machineNote(Probe::DisplaysAndGL, root), machineNote(Probe::Displays, root));
  EXPECT_EQ(machineNote(Probe::Fontconfig, root), "");
}

// The user's note says whether this user has a password entry.
TEST(Explain, TheUserNoteSaysWhetherThereIsAPasswordEntry) {
  std::string note = cli::machineNote(cli::Probe::User);
  std::string uid = std::to_string(geteuid());
  EXPECT_TRUE(note == "this user (uid " + uid + ") has no password entry" || note.rfind("uid " + uid + " is ", 0) == 0)
      << note;
}

TEST(Explain, ALibraryNoteSaysWhatCannotBeLoaded) {
  struct Case {
    const char* soname;
    const char* package;
    std::string note;
  } cases[] = {
      {kvx::libraries::kMnl, kvx::libraries::kMnlPackage, ""},
      {kvx::libraries::kFontconfig, kvx::libraries::kFontconfigPackage, ""},
      {"libkvx-absent.so.9", "libkvx-absent9",
       "libkvx-absent.so.9 cannot be loaded on this machine (Debian package libkvx-absent9), so X is nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::libraryNote(c.soname, c.package, "X is nil"), c.note) << c.soname;
}

// The file the dynamic loader opens for a soname in this process (the test links libmnl and
// fontconfig itself); empty when it cannot be opened.
std::string loadedFile(const char* soname) {
  void* library = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return {};
  link_map* map = nullptr;
  std::string path;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
  dlclose(library);
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return ec ? std::string() : real.string();
}

// On a machine where libmnl, fontconfig and EGL cannot be loaded (here: the files masked in a mount
// namespace of the CLI's own), SystemFont is nil, the GL test false, MACAddress read from
// /sys/class/net, and --explain says which library is missing and what it holds back.
TEST(Explain, SaysWhichLibraryCannotBeLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  std::string masks;
  for (const char* soname : {kvx::libraries::kMnl, kvx::libraries::kFontconfig, kvx::libraries::kEgl}) {
    std::string file = loadedFile(soname);
    if (file.empty()) GTEST_SKIP() << soname << " is not on this machine";
    masks += "mount --bind /dev/null '" + file + "' && ";
  }
  if (e2e::run("unshare -m sh -c \"" + masks + "true\" 2>&1").status != 0)
    GTEST_SKIP() << "this machine gives no mount namespace to mask the libraries in";
  // Wide enough that no explanation is wrapped.
  e2e::Run r = e2e::run("COLUMNS=1000 unshare -m sh -c \"" + masks + "exec '" + KVX_CLI +
                        "' --explain MACAddress SystemFont MacHasHardwareAcceleratedCoreImage\" 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const char* const expected[] = {
      "MACAddress as string",
      "libmnl.so.0 cannot be loaded on this machine (Debian package libmnl0), so the interfaces are read from "
      "/sys/class/net",
      "SystemFont as string",
      ("here:    libfontconfig.so.1 cannot be loaded on this machine (Debian package libfontconfig1), so "
       "SystemFont is nil"),
      "libEGL.so.1 cannot be loaded on this machine (Debian package libegl1), so the GL test answers false",
  };
  for (const char* line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The answer after a declaration, on the declaration's line.
  auto answerIn = [](const std::string& out, const std::string& declaration) {
    size_t at = out.find(declaration + " ");
    if (at == std::string::npos) return std::string();
    std::string line = out.substr(at + declaration.size(), out.find('\n', at) - at - declaration.size());
    return line.substr(line.find_first_not_of(' '));
  };
  auto answerOf = [&](const std::string& declaration) { return answerIn(r.out, declaration); };
  EXPECT_EQ(answerOf("SystemFont as string"), "nil") << r.out;
  EXPECT_EQ(answerOf("MacHasHardwareAcceleratedCoreImage as boolean"), "false") << r.out;
  // Without libmnl the same interface answers, read from /sys/class/net.
  e2e::Run unmasked = e2e::run("COLUMNS=1000 '" + std::string(KVX_CLI) + "' --explain MACAddress 2>&1");
  ASSERT_EQ(unmasked.status, 0) << unmasked.out;
  EXPECT_EQ(answerOf("MACAddress as string"), answerIn(unmasked.out, "MACAddress as string")) << r.out;
}

// The note comes for a user other than root when a DMI serial or UUID file exists that the user
// cannot read, and not when the files are readable or absent. Each case runs as "nobody" in a
// child process.
TEST_F(MachineFolder, RootOnlyNoteForOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  GTEST_FLAG_SET(death_test_style, "fast");
  chmod(root_.c_str(), 0755);
  const std::string root = root_.string();
  EXPECT_EQ(cli::rootOnlyNote(root), "") << "root reads everything";

  auto asNobody = [&](bool expectNote) {
    EXPECT_EXIT(
        {
          if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) std::_Exit(3);
          std::string note = cli::rootOnlyNote(root);
          if (note.empty()) std::_Exit(0);
          std::_Exit(
              note.find("so MacSerialNumber, MacUUID and MachineID differ from root's") != std::string::npos ? 1 : 4);
        },
        ::testing::ExitedWithCode(expectNote ? 1 : 0), "");
  };
  asNobody(false);  // no DMI at all
  file("/sys/class/dmi/id/product_name", "Box", 0444);
  file("/sys/class/dmi/id/product_serial", "S1", 0444);
  file("/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4d4d31", 0444);
  for (const char* folder : {"sys", "sys/class", "sys/class/dmi", "sys/class/dmi/id"})
    chmod((root_ / folder).c_str(), 0755);
  asNobody(false);  // readable by everyone
  chmod((root_ / "sys/class/dmi/id/product_uuid").c_str(), 0400);
  asNobody(true);
}

}  // namespace
