// The explanation of every answer: one row per method of the module, the README's method table
// made from the same rows, the CLI's --explain output, and the note for users other than root.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/explain.h"
#include "cli/methods.h"
#include "kvx_libraries.h"
#include "e2e/support.h"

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
  }
}

// A Markdown table cell: the characters that would end the cell or start markup escaped.
std::string cell(const std::string& text) {
  if (text.empty()) return "-";
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '*' || c == '<') out += '\\';
    out += c;
  }
  return out;
}

// The README's method table is made from the explanation rows: when they change, copy the table
// this test writes into the README.
TEST(Explain, ReadmeTableIsTheExplanationTable) {
  std::string table =
      "| Method | Type | Source on Linux | Fixed on Linux | nil, 0 or -1 when | Needs root |\n"
      "|---|---|---|---|---|---|\n";
  std::vector<cli::Method> methods = moduleMethods();
  ASSERT_EQ(methods.size(), cli::explanations().size());
  for (size_t i = 0; i < methods.size(); ++i) {
    const cli::Explanation& e = cli::explanations()[i];
    table += "| `" + e.name + "` | " + methods[i].declaration.type + " | " + cell(e.source) + " | " +
             cell(e.fixed) + " | " + cell(e.neutral) + " | " + cell(e.root) + " |\n";
  }
  fs::path written = fs::current_path() / "methods-table.md";
  std::ofstream(written) << table;
  std::string readme = readAll(std::string(KVX_SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find(table), std::string::npos)
      << "README.md's method table differs from cli/explain.cpp: the table made from it is in " << written;
}

TEST(Explain, TheCliGivesEachFactOfAMethod) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " --explain MacModel LogicalRAM _GetCPUName");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* name : {"MacModel", "LogicalRAM", "_GetCPUName"}) {
    const cli::Explanation* e = cli::explanationOf(name);
    ASSERT_NE(e, nullptr);
    for (const std::string& fact : {e->source, e->fixed, e->neutral})
      if (!fact.empty()) {
        EXPECT_NE(r.out.find(fact), std::string::npos) << fact << "\n" << r.out;
      }
  }
  EXPECT_NE(r.out.find("    fixed:   \"Intel 386\" on every x86 machine"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("    here:    " + cli::machineNote(cli::Probe::Platform)), std::string::npos) << r.out;

  r = e2e::run(std::string(KVX_CLI) + " --explain Half --plugin " + KVX_SAMPLE_PLUGIN);
  EXPECT_NE(r.out.find("    (no explanation for this method)\n"), std::string::npos) << r.out;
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

TEST_F(MachineFolder, NotesSayWhatThisMachineHas) {
  EXPECT_EQ(cli::machineNote(cli::Probe::Platform, root_),
            "this machine has no DMI (/sys/class/dmi/id) and no device tree (/proc/device-tree)");
  file("/proc/device-tree/model", "Board", 0444);
  EXPECT_EQ(cli::machineNote(cli::Probe::Platform, root_), "this machine has no DMI but a device tree (/proc/device-tree)");
  file("/sys/class/dmi/id/product_name", "Box", 0444);
  EXPECT_EQ(cli::machineNote(cli::Probe::Platform, root_), "this machine has DMI (/sys/class/dmi/id)");

  EXPECT_EQ(cli::machineNote(cli::Probe::Cpufreq, root_),
            "this machine has no cpufreq (/sys/devices/system/cpu/cpu0/cpufreq)");
  file("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "2000000", 0444);
  EXPECT_EQ(cli::machineNote(cli::Probe::Cpufreq, root_), "this machine has cpufreq for cpu0");

  EXPECT_EQ(cli::machineNote(cli::Probe::Displays, root_), "this machine has no connected display output (/sys/class/drm)");
  file("/sys/class/drm/card0-HDMI-A-1/status", "connected\n", 0444);
  file("/sys/class/drm/card0-DP-1/status", "disconnected\n", 0444);
  file("/sys/class/drm/card0/dev", "226:0\n", 0444);
  EXPECT_EQ(cli::machineNote(cli::Probe::Displays, root_), "this machine has 1 connected display output");
  EXPECT_EQ(cli::machineNote(cli::Probe::None, root_), "");
  // With every library loadable (as on this test machine), the probes that also look for one say
  // what the machine's folders show, and nothing more.
  EXPECT_EQ(cli::machineNote(cli::Probe::PlatformAndMd5, root_), cli::machineNote(cli::Probe::Platform, root_));
  EXPECT_EQ(cli::machineNote(cli::Probe::DisplaysAndGL, root_), cli::machineNote(cli::Probe::Displays, root_));
  EXPECT_EQ(cli::machineNote(cli::Probe::Fontconfig, root_), "");
}

TEST(Explain, ALibraryNoteSaysWhatCannotBeLoaded) {
  struct Case {
    const char* soname;
    const char* package;
    std::string note;
  } cases[] = {
      {kvx::libraries::kMd, kvx::libraries::kMdPackage, ""},
      {kvx::libraries::kFontconfig, kvx::libraries::kFontconfigPackage, ""},
      {"libkvx-absent.so.9", "libkvx-absent9",
       "libkvx-absent.so.9 cannot be loaded on this machine (Debian package libkvx-absent9), so X is nil"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::libraryNote(c.soname, c.package, "X is nil"), c.note) << c.soname;
}

// The file the dynamic loader opens for a soname in this process (the test links libmd and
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

// On a machine where libmd, fontconfig and EGL cannot be loaded (here: the files masked in a mount
// namespace of the CLI's own), MachineID and SystemFont are nil, the GL test false, and --explain
// says which library is missing and what it holds back.
TEST(Explain, SaysWhichLibraryCannotBeLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  std::string masks;
  for (const char* soname : {kvx::libraries::kMd, kvx::libraries::kFontconfig, kvx::libraries::kEgl}) {
    std::string file = loadedFile(soname);
    if (file.empty()) GTEST_SKIP() << soname << " is not on this machine";
    masks += "mount --bind /dev/null '" + file + "' && ";
  }
  if (e2e::run("unshare -m sh -c \"" + masks + "true\" 2>&1").status != 0)
    GTEST_SKIP() << "this machine gives no mount namespace to mask the libraries in";
  e2e::Run r = e2e::run("unshare -m sh -c \"" + masks + "exec '" + KVX_CLI +
                        "' --explain MachineID SystemFont MacHasHardwareAcceleratedCoreImage\" 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const char* const expected[] = {
      "MachineID as string",
      "libmd.so.0 cannot be loaded on this machine (Debian package libmd0), so MachineID is nil",
      "SystemFont as string",
      "here:    libfontconfig.so.1 cannot be loaded on this machine (Debian package libfontconfig1), so SystemFont is nil",
      "libEGL.so.1 cannot be loaded on this machine (Debian package libegl1), so the GL test answers false",
  };
  for (const char* line : expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // The answer after a declaration, on the declaration's line.
  auto answerOf = [&](const std::string& declaration) {
    size_t at = r.out.find(declaration + " ");
    if (at == std::string::npos) return std::string();
    std::string line = r.out.substr(at + declaration.size(), r.out.find('\n', at) - at - declaration.size());
    return line.substr(line.find_first_not_of(' '));
  };
  EXPECT_EQ(answerOf("MachineID as string"), "nil") << r.out;
  EXPECT_EQ(answerOf("SystemFont as string"), "nil") << r.out;
  EXPECT_EQ(answerOf("MacHasHardwareAcceleratedCoreImage as boolean"), "false") << r.out;
}

// The note comes for a user other than root when a DMI serial or UUID file exists that the user
// cannot read, and not when the files are readable or absent. Each case runs as "nobody" in a
// child process.
TEST_F(MachineFolder, RootOnlyNoteForOtherUsers) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  GTEST_FLAG_SET(death_test_style, "fast");
  chmod(root_.c_str(), 0755);
  std::string dmi = (root_ / "dmi").string();
  EXPECT_EQ(cli::rootOnlyNote(dmi), "") << "root reads everything";

  auto asNobody = [&](bool expectNote) {
    EXPECT_EXIT(
        {
          if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) std::_Exit(3);
          std::string note = cli::rootOnlyNote(dmi);
          if (note.empty()) std::_Exit(0);
          std::_Exit(note.find("so MacSerialNumber, MacUUID and MachineID differ from root's") != std::string::npos ? 1 : 4);
        },
        ::testing::ExitedWithCode(expectNote ? 1 : 0), "");
  };
  asNobody(false);  // no DMI at all
  file("/dmi/product_name", "Box", 0444);
  file("/dmi/product_serial", "S1", 0444);
  file("/dmi/product_uuid", "U1", 0444);
  chmod(dmi.c_str(), 0755);
  asNobody(false);  // readable by everyone
  chmod((dmi + "/product_uuid").c_str(), 0400);
  asNobody(true);
}

}  // namespace
