// The system font from our Carbon library, whatever the host is and does: its memory limited, its
// children ignored or reaped by itself, exec forbidden, no /proc, a stale font cache it could
// write, a font folder touched while the kept name is due. The library asks fontconfig in a
// helper process (Carbon.framework/FontMatch); these tests hold what the host sees.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support.h"

namespace {

namespace fs = std::filesystem;

const std::string kCarbon = std::string(KVX_BUNDLE) + "/Contents/Frameworks/Carbon.framework/Carbon";

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string fcMatch(const std::string& environment = "") {
  e2e::Run r = e2e::run(environment + " fc-match -f '%{family[0]}' system-ui 2>/dev/null");
  return r.status == 0 && ascii(r.out) ? r.out : std::string();
}

std::string probe(const std::string& arguments, const std::string& environment = "") {
  e2e::Run r = e2e::run("env " + environment + " timeout 60 " + KVX_CARBON_PROBE + " " + kCarbon + " " + arguments +
                        " 2>/dev/null; echo \"status|$?\"");
  return r.out;
}

// "key|value" lines, by key.
std::map<std::string, std::string> fields(const std::string& out) {
  std::map<std::string, std::string> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    size_t bar = line.find('|');
    if (bar != std::string::npos) found[line.substr(0, bar)] = line.substr(bar + 1);
  }
  return found;
}

// A folder in the build tree, removed at the end of the test.
struct Scratch {
  explicit Scratch(const std::string& name) : path(fs::current_path() / ("font_fixture_" + name)) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() { fs::remove_all(path); }
  std::string operator/(const std::string& child) const { return (path / child).string(); }
  fs::path path;
};

// Each kind of host, one process each: the name is fontconfig's, or nil at once where no program
// can be started; the host never stops or hangs.
TEST(FontHelper, AnswersOrGivesNilAtOnceWhateverTheHostDoesWithChildren) {
  const std::string expected = fcMatch();
  if (expected.empty()) GTEST_SKIP() << "fontconfig names no plain ASCII system font here";
  struct Case {
    const char* host;
    bool answers;
  } cases[] = {
      {"--sigchld-ignored", true}, {"--sigchld-reaped", true}, {"--no-exec=errno", false}, {"--no-exec=kill", false}};
  // A user-mode emulator lets no program add a seccomp filter: there is no sandbox to make.
  const bool emulated = std::getenv("KVX_UNDER_EMULATOR") != nullptr;
  for (const Case& c : cases) {
    if (emulated && !c.answers) continue;
    e2e::Run r = e2e::run("timeout 60 " + std::string(KVX_CARBON_PROBE) + " " + kCarbon + " " + c.host +
                          " threads 4 200 2>/dev/null");
    EXPECT_EQ(r.status, 0) << c.host;
    EXPECT_EQ(r.out, (c.answers ? expected : "") + "\n") << c.host;
  }
  // Without exec, each call gives nil at once: none waits for the deadline. Timed here.
  if (emulated) return;
  auto start = std::chrono::steady_clock::now();
  e2e::run(std::string(KVX_CARBON_PROBE) + " " + kCarbon + " --no-exec=errno threads 0 50");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
      << "fifty calls without exec, in less than one load's deadline";
}

// A host without /proc (a sandbox): the answer is the same.
TEST(FontHelper, AnswersWithoutProc) {
#if defined(KVX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's runtime reads /proc as each program starts, the helper's too";
#endif
  const std::string expected = fcMatch();
  if (expected.empty()) GTEST_SKIP() << "fontconfig names no plain ASCII system font here";
  if (e2e::run("unshare -m true 2>/dev/null").status != 0) GTEST_SKIP() << "no mount namespace can be made here";
  e2e::Run r = e2e::run("unshare -m sh -c 'mount -t tmpfs none /proc && [ ! -e /proc/self ] && exec timeout 60 " +
                        std::string(KVX_CARBON_PROBE) + " " + kCarbon + " threads 4 100' 2>/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected + "\n");
}

// The helper holds the three descriptors it is given and its own copy of its answer's, none of
// the host's, and of the host's environment only what fontconfig reads.
TEST(FontHelper, InheritsNoDescriptorAndOnlyFontconfigsEnvironment) {
  Scratch scratch("inspect");
  ASSERT_EQ(mkfifo((scratch / "wait.fifo").c_str(), 0600), 0);
  std::map<std::string, std::string> f = fields(probe("inspect " + scratch / "fonts.conf" + " " + scratch / "wait.fifo",
                                                      "LANG=C.UTF-8 XDG_CONFIG_HOME=/nowhere"));
  EXPECT_EQ(f["status"], "0");
  // A user-mode emulator holds descriptors of its own in each program it runs, now and then
  // while that program starts; the host's are looked for all the same.
  if (!std::getenv("KVX_UNDER_EMULATOR")) {
    EXPECT_EQ(f["fds"], "0 1 2 3") << "its standard three and its own answer's copy";
  } else {
    EXPECT_EQ(f["fds"].rfind("0 1 2 3", 0), 0u) << f["fds"];
  }
  EXPECT_EQ(f["hostpipe"], "0") << "no descriptor of the host's";
  // What fontconfig reads (and the locale) reaches it; nothing else of the host's.
  const std::vector<std::string> fontconfigs = {"FONTCONFIG_FILE",
                                                "FONTCONFIG_PATH",
                                                "FONTCONFIG_SYSROOT",
                                                "FONTCONFIG_USE_MMAP",
                                                "FC_LANG",
                                                "HOME",
                                                "XDG_CONFIG_HOME",
                                                "XDG_DATA_HOME",
                                                "XDG_CACHE_HOME",
                                                "XDG_DATA_DIRS",
                                                "XDG_CURRENT_DESKTOP",
                                                "LANG",
                                                "LANGUAGE",
                                                "LC_ALL",
                                                "LC_CTYPE",
                                                "LC_MESSAGES"};
  std::istringstream names(f["env"]);
  std::vector<std::string> passed;
  for (std::string name; names >> name;) {
    passed.push_back(name);
    EXPECT_NE(std::find(fontconfigs.begin(), fontconfigs.end(), name), fontconfigs.end())
        << name << " reached the helper";
  }
  for (const char* name : {"FONTCONFIG_FILE", "HOME", "LANG", "XDG_CONFIG_HOME"})
    EXPECT_NE(std::find(passed.begin(), passed.end(), name), passed.end()) << name << " did not reach the helper";
  EXPECT_EQ(f["answer"], "") << "nil at the deadline";
}

// Under an address-space limit at any height (a 32-bit host near its ceiling, a job under
// ulimit -v) the host neither crashes nor goes without the name: fontconfig runs in the
// helper's own address space.
TEST(FontHelper, AnAddressSpaceLimitNeverCrashesTheHost) {
#if defined(KVX_SANITIZED)
  GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit leaves";
#else
  const std::string expected = fcMatch();
  if (expected.empty()) GTEST_SKIP() << "fontconfig names no plain ASCII system font here";
  for (int headroom = 1; headroom <= 64; headroom += headroom < 44 ? 2 : 20) {
    e2e::Run r = e2e::run("timeout 60 " + std::string(KVX_CARBON_PROBE) + " " + kCarbon +
                          " --headroom=" + std::to_string(headroom) + " threads 0 3 2>/dev/null");
    EXPECT_EQ(r.status, 0) << headroom << " MB above what is mapped";
    EXPECT_EQ(r.out, expected + "\n") << headroom << " MB above what is mapped";
  }
#endif
}

// Due for a rescan while the reload is slow (it waits in a FIFO until its deadline): the kept
// name is answered at once, and again after that reload failed.
TEST(FontHelper, ARefreshAnswersTheKeptNameAtOnce) {
  const std::string expected = fcMatch();
  if (expected.empty()) GTEST_SKIP() << "fontconfig names no plain ASCII system font here";
  Scratch scratch("refresh");
  ASSERT_EQ(mkfifo((scratch / "slow.fifo").c_str(), 0600), 0);
  std::map<std::string, std::string> f =
      fields(probe("refresh " + scratch / "fonts.conf" + " " + scratch / "slow.fifo 1"));
  EXPECT_EQ(f["status"], "0");
  EXPECT_EQ(f["first"], expected);
  const std::string due = f["due"];
  ASSERT_NE(due.find('|'), std::string::npos) << due;
  EXPECT_EQ(due.substr(0, due.find('|')), expected) << "the kept name";
  EXPECT_LT(std::stol(due.substr(due.find('|') + 1)), 200) << "ms: at once, the reload behind it";
  EXPECT_EQ(f["after"], expected) << "a failed reload keeps the name";
}

// Every file of a folder, by name: its bytes and its mode.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  files["."] = std::to_string(static_cast<unsigned>(fs::status(folder).permissions()));
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] =
        std::to_string(static_cast<unsigned>(entry.status().permissions())) + ":" + bytes.str();
  }
  return files;
}

// A font folder whose cache is stale, under a configuration of its own (fixture fonts, a fixture
// cache folder in the build tree): asking for the system font, as root or not, with or without a
// memory limit, scans the folder in memory and leaves every cache file as it was, byte for byte,
// and the cache folder's mode too. fontconfig itself, asked in-process, rewrites that cache: the
// fixture is stale and writable.
TEST(FontHelper, AStaleCacheIsLeftByteForByteWhateverTheLimit) {
  e2e::Run fonts = e2e::run("fc-list -f '%{file}\\n' : 2>/dev/null | grep -E '\\.(ttf|otf)$' | sort | head -3");
  std::vector<std::string> files;
  std::istringstream lines(fonts.out);
  for (std::string line; std::getline(lines, line);) files.push_back(line);
  if (files.size() < 3) GTEST_SKIP() << "fewer than three font files on this machine";
  Scratch scratch("stale");
  fs::create_directories(scratch / "fonts");
  fs::create_directories(scratch / "cache");
  {
    std::ofstream conf(scratch / "fonts.conf");
    conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" << scratch / "fonts"
         << "</dir>\n  <cachedir>" << scratch / "cache"
         << "</cachedir>\n</fontconfig>\n";
  }
  const std::string environment = "FONTCONFIG_FILE=" + scratch / "fonts.conf";
  fs::copy_file(files[0], scratch / "fonts/a" + fs::path(files[0]).extension().string());
  fs::copy_file(files[1], scratch / "fonts/b" + fs::path(files[1]).extension().string());
  ASSERT_EQ(e2e::run("env " + environment + " fc-cache " + scratch / "fonts" + " 2>&1").status, 0);
  // Stale: a font more, and the folder's time moved on past the cache's.
  fs::copy_file(files[2], scratch / "fonts/c" + fs::path(files[2]).extension().string());
  fs::last_write_time(scratch / "fonts", fs::last_write_time(scratch / "fonts") + std::chrono::seconds(10));

  struct Case {
    const char* what;
    std::string host;
    fs::perms cacheFolder;
  };
  std::vector<Case> cases = {
      {"no limit", "", fs::perms(0755)},
      {"a cache folder not writable", "", fs::perms(0555)},
      {"no seccomp filter to be had (the C library's calls alone)", "--no-seccomp", fs::perms(0755)},
      {"the same, a cache folder not writable", "--no-seccomp", fs::perms(0555)}};
#if !defined(KVX_SANITIZED)
  for (int headroom : {1, 8, 18, 24, 30, 34, 36, 38, 40, 44, 64})
    cases.push_back({"an address-space limit", "--headroom=" + std::to_string(headroom), fs::perms(0755)});
#endif
  std::vector<std::string> answers;
  // Under a user-mode emulator no seccomp filter is to be had at all: every case there is the
  // C library's barrier alone, and the probe can add no filter of its own.
  const bool emulated = std::getenv("KVX_UNDER_EMULATOR") != nullptr;
  std::vector<bool> ran;
  for (const Case& c : cases) {
    ran.push_back(!(emulated && c.host == "--no-seccomp"));
    if (!ran.back()) continue;
    fs::permissions(scratch.path / "cache", c.cacheFolder);
    const std::map<std::string, std::string> before = snapshot(scratch.path / "cache");
    e2e::Run r = e2e::run("env " + environment + " timeout 60 " + KVX_CARBON_PROBE + " " + kCarbon + " " + c.host +
                          " threads 0 1 2>/dev/null");
    EXPECT_EQ(r.status, 0) << c.what << " " << c.host;
    answers.push_back(r.out);
    EXPECT_TRUE(snapshot(scratch.path / "cache") == before) << c.what << " " << c.host << ": the cache changed";
  }
  fs::permissions(scratch.path / "cache", fs::perms(0755));
  const std::map<std::string, std::string> before = snapshot(scratch.path / "cache");
  const std::string expected = fcMatch("env " + environment);
  EXPECT_FALSE(snapshot(scratch.path / "cache") == before) << "fontconfig in-process rewrote the stale cache";
  ASSERT_FALSE(expected.empty());
  for (size_t i = 0, a = 0; i < cases.size(); ++i) {
    if (ran[i]) {
      EXPECT_EQ(answers[a++], expected + "\n") << cases[i].what << " " << cases[i].host;
    }
  }
  if (geteuid() != 0) std::printf("(not root: the fixture's cache folder is the user's own, writable all the same)\n");
}

}  // namespace
