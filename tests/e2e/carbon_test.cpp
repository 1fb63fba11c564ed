// Our Carbon library on this machine, loaded by a program of its own (tests/e2e/carbon_probe.cpp)
// as the plug-in loads it: the kept system font name from many threads at once, in a process
// with or without fontconfig of its own, and matched again once fontconfig's rescan interval
// has passed. Also: the products load no C++ runtime, libmd or libplist at start-up.
#include <cstdlib>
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
