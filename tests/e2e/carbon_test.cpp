// Our Carbon library on this machine, loaded by a program of its own (tests/e2e/carbon_probe.cpp)
// as the plug-in loads it: the kept system font name from many threads at once, in a process
// with or without fontconfig of its own, and matched again once fontconfig's rescan interval
// has passed. Also: the products load no C++ runtime, libmd or libplist at start-up.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e/support.h"

namespace {

const std::string kCarbon = std::string(KVX_BUNDLE) + "/Contents/Frameworks/Carbon.framework/Carbon";

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool ascii(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// fontconfig's own answer, as fc-match gives it; compared only where Mac Roman spells it alike.
std::string fcMatchSystemFont() {
  e2e::Run r = e2e::run("fc-match -f '%{family[0]}' system-ui");
  return r.status == 0 && ascii(r.out) ? r.out : std::string();
}

TEST(CarbonFramework, SixteenThreadsGetFontconfigsSystemFontWhateverTheHostHas) {
  std::string expected = fcMatchSystemFont();
  if (expected.empty()) GTEST_SKIP() << "fontconfig names no plain ASCII system font here";
  for (const char* host : {"", "--host-loaded", "--host-initialized"}) {
    e2e::Run r = e2e::run(std::string(KVX_CARBON_PROBE) + " " + kCarbon + " " + host + " threads 16 2000");
    EXPECT_EQ(r.status, 0) << "host " << host << ": some answer differed";
    EXPECT_EQ(firstLine(r.out), expected) << "host " << host;
  }
}

// Children forked while the first name is being loaded and while threads ask: each answers as
// the parent does, within a bound, whatever the library held at the fork.
TEST(CarbonFramework, ChildrenForkedWhileThreadsAskAnswerTheSame) {
#if defined(KVX_ASAN)
  // This AddressSanitizer's allocator takes no part in fork: a child forked while another thread
  // allocates or starts waits on the sanitizer's lock in its own first thread start.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe";
#endif
  // A user-mode emulator forks a threaded guest with its own locks held now and then; the child
  // then waits inside the emulator, where no deadline of the guest's reaches it.
  if (std::getenv("KVX_UNDER_EMULATOR"))
    GTEST_SKIP() << "the emulator's fork of a threaded program can hang in the emulator";
  std::string expected = fcMatchSystemFont();
  for (const char* host : {"", "--host-loaded", "--host-initialized"}) {
    e2e::Run r = e2e::run("timeout 120 " + std::string(KVX_CARBON_PROBE) + " " + kCarbon + " " + host + " fork 40");
    EXPECT_EQ(r.status, 0) << "host " << host << ": a child answered otherwise or not at all";
    if (!expected.empty()) {
      EXPECT_EQ(firstLine(r.out), expected) << "host " << host;
    }
  }
}

TEST(CarbonFramework, KeepsTheNameWithinTheRescanIntervalAndMatchesAgainAfterIt) {
  e2e::Run families = e2e::run("fc-list : family | grep -v , | sort -u | head -2");
  std::string first = firstLine(families.out);
  std::string second = firstLine(families.out.substr(std::min(families.out.size(), first.size() + 1)));
  if (first.empty() || second.empty() || !ascii(first + second)) GTEST_SKIP() << "fewer than two plain font families";
  char folder[] = "/tmp/kvx-carbon-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string conf = std::string(folder) + "/fonts.conf";
  e2e::Run r = e2e::run(std::string(KVX_CARBON_PROBE) + " " + kCarbon + " rescan " + conf + " '" + first + "' '" +
                        second + "' 3");
  std::remove(conf.c_str());
  rmdir(folder);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, first + "\n" + first + "\n" + second + "\n") << "matched, kept, then matched again";
}

// A font configuration that blocks its reader or never ends, wherever it sits: the name is nil
// within the load's deadline (at once where the file the environment or the user chose is no
// regular file), nothing is left running after it, the host's memory stays small, and once the
// configuration is sound again a later call answers.
TEST(CarbonFramework, AHostileFontConfigurationGivesNilWithinTheDeadline) {
  const std::string expected = fcMatchSystemFont();
  const bool userConfD = std::filesystem::exists("/etc/fonts/conf.d/50-user.conf");
  char made[] = "/tmp/kvx-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string dir = made;
  const std::string confD = dir + "/xdg/fontconfig/conf.d";
  std::filesystem::create_directories(confD);
  std::filesystem::create_directories(dir + "/home");
  auto write = [](const std::string& path, const std::string& includes) {
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<fontconfig>\n  <include>/etc/fonts/fonts.conf</include>\n"
        << "  <include ignore_missing=\"yes\">" << includes << "</include>\n</fontconfig>\n";
  };

  struct Case {
    const char* what;
    std::string environment;
    std::function<void()> make;
    std::string release;
    bool waitsForTheDeadline;
    bool answersLater;
  };
  const std::string user = "XDG_CONFIG_HOME=" + dir + "/xdg";
  const Case cases[] = {
      {"a FIFO in the user's conf.d", user, [&] { mkfifo((confD + "/00-fifo.conf").c_str(), 0600); },
       "remove:" + confD + "/00-fifo.conf", true, true},
      {"a file in the user's conf.d that includes /dev/zero", user,
       [&] { write(confD + "/00-zero.conf", "/dev/zero"); }, "remove:" + confD + "/00-zero.conf", true, true},
      {"a link to /dev/zero in the user's conf.d", user,
       [&] { symlink("/dev/zero", (confD + "/00-link.conf").c_str()); }, "remove:" + confD + "/00-link.conf", true,
       true},
      {"FONTCONFIG_FILE a FIFO", "FONTCONFIG_FILE=" + dir + "/fifo.conf",
       [&] { mkfifo((dir + "/fifo.conf").c_str(), 0600); }, "-", false, false},
      {"FONTCONFIG_FILE a link to /dev/zero", "FONTCONFIG_FILE=" + dir + "/zero.conf",
       [&] { symlink("/dev/zero", (dir + "/zero.conf").c_str()); }, "-", false, false},
      {"the user's fonts.conf a FIFO", user, [&] { mkfifo((dir + "/xdg/fontconfig/fonts.conf").c_str(), 0600); },
       "remove:" + dir + "/xdg/fontconfig/fonts.conf", false, true},
      {"the user's ~/.fonts.conf a link to /dev/zero", "HOME=" + dir + "/home",
       [&] { symlink("/dev/zero", (dir + "/home/.fonts.conf").c_str()); }, "remove:" + dir + "/home/.fonts.conf", false,
       true},
      {"FONTCONFIG_FILE including a FIFO", "FONTCONFIG_FILE=" + dir + "/including-fifo.conf",
       [&] {
         mkfifo((dir + "/included.fifo").c_str(), 0600);
         write(dir + "/including-fifo.conf", dir + "/included.fifo");
       },
       "remove:" + dir + "/included.fifo", true, true},
      {"FONTCONFIG_FILE including /dev/zero", "FONTCONFIG_FILE=" + dir + "/including-zero.conf",
       [&] { write(dir + "/including-zero.conf", "/dev/zero"); }, "-", true, false},
  };
  for (const Case& c : cases) {
    // Where the system's configuration reads no user conf.d, those cases have nothing to show.
    if (!userConfD && c.release.find(confD) != std::string::npos) continue;
    c.make();
    // The watchdog: a call that hangs fails the case instead of holding the test.
    e2e::Run r = e2e::run("env " + c.environment + " timeout 30 " + KVX_CARBON_PROBE + " " + kCarbon + " hostile " +
                          c.release + " 2>/dev/null");
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.out;
    std::map<std::string, std::vector<std::string>> lines;
    size_t at = 0;
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
      std::vector<std::string> fields;
      std::string line = r.out.substr(at, end - at);
      for (size_t from = 0, bar;; from = bar + 1) {
        bar = line.find('|', from);
        fields.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
      }
      lines[fields[0]] = fields;
    }
    ASSERT_EQ(lines["first"].size(), 3u) << c.what << ": " << r.out;
    ASSERT_EQ(lines["again"].size(), 3u) << c.what << ": " << r.out;
    EXPECT_EQ(lines["first"][1], "") << c.what << ": nil";
    EXPECT_EQ(lines["again"][1], "") << c.what << ": nil";
    const long first = std::stol(lines["first"][2]), again = std::stol(lines["again"][2]);
    if (c.waitsForTheDeadline) {
      EXPECT_GE(first, 1500) << c.what << ": waited for the load until its deadline";
      EXPECT_LT(first, 6000) << c.what << ": and no longer";
    } else {
      EXPECT_LT(first, 1000) << c.what << ": refused without reading it";
    }
    EXPECT_LT(again, 1000) << c.what << ": a load past its deadline is not waited for again";
    EXPECT_EQ(lines["children"].at(1), "0") << c.what << ": the helper is gone";
    EXPECT_EQ(lines["threads"].at(1), "0") << c.what << ": the loader thread is gone";
    if (!c.answersLater) {
      EXPECT_EQ(lines["later"].at(1), "") << c.what;
    } else if (!expected.empty()) {
      EXPECT_EQ(lines["later"].at(1), expected) << c.what << ": recovered";
    }
    EXPECT_LT(std::stol(lines["peak"].at(1)), 32 * 1024) << c.what << ": kB resident at most";
  }
  std::filesystem::remove_all(dir);
}

// The Carbon library is C linked against the C library alone: no copy of the C++ runtime of its
// own (its start-up and relocations), and no C++ runtime asked of the host.
// The same as a host sees it, through the bundle: SystemFont is nil and the host goes on.
TEST(CarbonFramework, AHostileFontConfigurationGivesTheHostNil) {
  char made[] = "/tmp/kvx-fonts-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const std::string dir = made;
  ASSERT_EQ(mkfifo((dir + "/fifo.conf").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.conf").c_str()), 0);
  for (const char* file : {"fifo.conf", "zero.conf"}) {
    e2e::Run r = e2e::run("env FONTCONFIG_FILE=" + dir + "/" + file + " timeout 30 " + KVX_CLI +
                          " SystemFont OSName 2>/dev/null");
    EXPECT_EQ(r.status, 0) << file << ": the watchdog stopped it, or it failed";
    EXPECT_NE(r.out.find("SystemFont as string"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" nil\n"), std::string::npos) << file << ": SystemFont nil\n" << r.out;
    EXPECT_NE(r.out.find("\"Mac OS X\""), std::string::npos) << file << ": and the next method answers\n" << r.out;
  }
  std::filesystem::remove_all(dir);
}

TEST(CarbonFramework, CarriesNoCppRuntime) {
  e2e::Run r = e2e::run("nm -a '" + kCarbon + "'");
  ASSERT_EQ(r.status, 0);
  for (const char* mark : {"__cxa_throw", "__cxa_guard_acquire", "__cxa_begin_catch", "__gxx_personality", "_ZSt",
                           "_ZNSt", "_ZN9__gnu_cxx", "_Unwind_"})
    EXPECT_EQ(r.out.find(mark), std::string::npos) << "the Carbon library has " << mark << "...";
  e2e::Run needed = e2e::run("readelf -d '" + kCarbon + "' | grep NEEDED");
  EXPECT_EQ(needed.out.find("libstdc++"), std::string::npos);
}

TEST(CarbonFramework, ProductsNeedNoCppRuntimeMdOrPlistLibraryToLoad) {
#ifdef KVX_SHARED_RUNTIME
  const std::vector<const char*> libraries = {"libmd", "libplist", "libfontconfig"};
#else
  const std::vector<const char*> libraries = {"libstdc++", "libgcc_s", "libmd", "libplist", "libfontconfig"};
#endif
  for (const std::string& product : {std::string(KVX_CLI), hostemu::codePath(KVX_BUNDLE), kCarbon}) {
    e2e::Run r = e2e::run("readelf -d '" + product + "' | grep NEEDED");
    ASSERT_EQ(r.status, 0) << product;
    for (const char* library : libraries)
      EXPECT_EQ(r.out.find(library), std::string::npos) << product << " needs " << library;
  }
}

}  // namespace
