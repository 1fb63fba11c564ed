/*
 * Drives the system font query from loading the Carbon framework to the tagged text the host gets,
 * using small libraries built for these tests. The wrappers GetSysFont and GetFontName load the
 * framework when first needed and keep it, with the function pointers found, in process-wide
 * globals. Controls opens the same library by its own handle to set the answers and read the call
 * counts, so it has to be made, and the fake machine pointed at the folder, before the query. The
 * fixture measures look-ups from its own start and drops the kept framework at the end, so each
 * test begins unloaded.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "calls/fork.h"
#include "host/queries.h"
#include "unit/support.h"

// The font routines behind the query, and the bundle stand-in's count of function look-ups.
int32_t GetSysFont();
void GetFontName(SInt16 family, unsigned char* name);
CFBundleRef LoadFrameworkBundle(SInt16 domain, CFStringRef frameworkName);
CFBundleRef LoadFrameworkBundle(CFStringRef frameworkName);
namespace kvx::cf {
// Counts for the whole process and is never set back here, so the tests work with the difference
// from a starting value.
long bundleFunctionLookups();
}

namespace {

using kvxtest::take;
using kvxtest::Text;

const std::string kFrameworks = KVX_TEST_FRAMEWORKS;
const std::string kFull = kFrameworks + "/full";
const std::string kWithoutFontName = kFrameworks + "/nofontname";
const std::string kWithoutSysFont = kFrameworks + "/nosysfont";
const std::string kMissing = kFrameworks + "/missing";
const std::string kSlowToLoad = kFrameworks + "/slowload";

// The controls of the test framework in `folder`, reached through our own handle on it (the same
// library the plug-in loads, so its state is shared and outlives the plug-in's handle).
struct Controls {
  // On failure the handle and the function pointers stay null, so a test asserts the handle before
  // it uses the controls. On success the library's state is reset, because a library still loaded
  // would keep the values of an earlier test.
  explicit Controls(const std::string& folder) {
    // RTLD_LOCAL keeps the library's own GetSysFont and GetFontName out of the global symbol
    // scope, where they could answer for the plug-in's look-ups in other libraries.
    handle = dlopen((folder + "/Carbon.framework/Carbon").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    setFamily = reinterpret_cast<void (*)(short)>(dlsym(handle, "kvxtestSetFamily"));
    setName = reinterpret_cast<void (*)(const unsigned char*)>(dlsym(handle, "kvxtestSetNameBuffer"));
    sysFontCalls = reinterpret_cast<int (*)()>(dlsym(handle, "kvxtestSysFontCalls"));
    fontNameCalls = reinterpret_cast<int (*)()>(dlsym(handle, "kvxtestFontNameCalls"));
    lastFamily = reinterpret_cast<short (*)()>(dlsym(handle, "kvxtestLastFamilyAsked"));
    reinterpret_cast<void (*)()>(dlsym(handle, "kvxtestReset"))();
  }
  ~Controls() {
    if (handle) dlclose(handle);
  }
  // A copy would close the same handle a second time.
  Controls(const Controls&) = delete;
  Controls& operator=(const Controls&) = delete;

  // Sets the name as a Pascal string: a length byte, the text, then filler instead of a
  // terminator. "Geneva" gives 6, its six letters and 249 filler bytes. The text may have at most
  // 255 bytes, which is both what the length byte can say and what the buffer can hold.
  void name(const std::string& text, unsigned char trailing = 'X') {
    unsigned char buffer[256];
    std::memset(buffer, trailing, sizeof buffer);
    buffer[0] = static_cast<unsigned char>(text.size());
    std::memcpy(buffer + 1, text.data(), text.size());
    setName(buffer);
  }

  void* handle = nullptr;
  void (*setFamily)(short) = nullptr;
  void (*setName)(const unsigned char*) = nullptr;
  int (*sysFontCalls)() = nullptr;
  int (*fontNameCalls)() = nullptr;
  short (*lastFamily)() = nullptr;
};

class SystemFontTest : public kvxtest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    lookupsBefore_ = kvx::cf::bundleFunctionLookups();
  }
  // The framework stays loaded by design; it is let go here so the check sees nothing else alive.
  void TearDown() override {
    kvxtest::resetProcessState();
    QueryTest::TearDown();
  }
  // Look-ups since this test began, whether or not the function was found.
  long lookups() const { return kvx::cf::bundleFunctionLookups() - lookupsBefore_; }
  // The machine records each request for the frameworks folder, so this counts attempts to load,
  // failed ones included.
  size_t loads() { return fake->frameworkDomainsAsked.size(); }

 private:
  long lookupsBefore_ = 0;
};

TEST_F(SystemFontTest, FirstCallLoadsOnceAndLooksUpEachFunctionOnceThenNothingMore) {
  Controls full(kFull);
  ASSERT_TRUE(full.handle) << dlerror();
  full.name("Lucida Grande");
  fake->frameworks = kFull;

  // The 0 is the text encoding, Mac Roman in Core Foundation's numbering.
  EXPECT_EQ(take(GetSystemFont()), (Text{"Lucida Grande", 0, true}));
  EXPECT_EQ(fake->frameworkDomainsAsked, std::vector<int16_t>{-32767});
  EXPECT_EQ(fake->frameworkCreateAsked, std::vector<bool>{true}) << "asked to create the folder if missing";
  EXPECT_EQ(lookups(), 2);
  EXPECT_NE(CarbonFramework, nullptr);
  EXPECT_NE(_GetSysFont, nullptr);
  EXPECT_NE(_GetFontName, nullptr);
  EXPECT_EQ(kvx::cf::liveCount(kvx::cf::Kind::URL), 0) << "the folder and framework URLs are released";
  EXPECT_EQ(kvx::cf::liveCount(kvx::cf::Kind::Bundle), 1) << "only the kept framework lives";

  // The second answer comes from the kept pointers: both functions are called again, but nothing
  // is loaded or looked up.
  EXPECT_EQ(take(GetSystemFont()), (Text{"Lucida Grande", 0, true}));
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(lookups(), 2);
  EXPECT_EQ(full.sysFontCalls(), 2);
  EXPECT_EQ(full.fontNameCalls(), 2);
}

// Each way the framework can fail to load leaves nothing usable and nothing alive, and the next
// call tries again and succeeds once the framework can be loaded.
struct LoadFailure {
  const char* name;
  // The values follow the load step by step: no folder at all, a folder without the framework, a
  // framework folder without a library, and a file that the loader rejects.
  enum class Folder { None, WithoutFramework, FrameworkWithoutCode, CodeNotALibrary } folder;
};

class FrameworkLoadFailure : public SystemFontTest, public ::testing::WithParamInterface<LoadFailure> {
 protected:
  void SetUp() override {
    SystemFontTest::SetUp();
    // The process id and the case name keep test processes that run side by side out of each
    // other's folders.
    scratch_ = ::testing::TempDir() + "kvx_frameworks_" + std::to_string(getpid()) + "_" + GetParam().name;
    mkdir(scratch_.c_str(), 0755);
  }
  // Goes from the inside out, as rmdir removes only empty folders. Cases that made no framework
  // simply have these calls fail, which is ignored.
  void TearDown() override {
    std::remove((scratch_ + "/Carbon.framework/Carbon").c_str());
    rmdir((scratch_ + "/Carbon.framework").c_str());
    rmdir(scratch_.c_str());
    SystemFontTest::TearDown();
  }
  std::string scratch_;
};

TEST_P(FrameworkLoadFailure, GivesNilAndIsRetriedLater) {
  switch (GetParam().folder) {
    case LoadFailure::Folder::None: fake->frameworks = std::nullopt; break;
    case LoadFailure::Folder::WithoutFramework: fake->frameworks = kMissing; break;
    case LoadFailure::Folder::FrameworkWithoutCode:
      mkdir((scratch_ + "/Carbon.framework").c_str(), 0755);
      fake->frameworks = scratch_;
      break;
    case LoadFailure::Folder::CodeNotALibrary: {
      mkdir((scratch_ + "/Carbon.framework").c_str(), 0755);
      FILE* f = std::fopen((scratch_ + "/Carbon.framework/Carbon").c_str(), "w");
      ASSERT_TRUE(f);
      std::fputs("not a shared library\n", f);
      std::fclose(f);
      fake->frameworks = scratch_;
      break;
    }
  }

  EXPECT_EQ(take(GetSystemFont()), std::nullopt);
  EXPECT_EQ(CarbonFramework, nullptr);
  EXPECT_EQ(_GetSysFont, nullptr);
  EXPECT_EQ(_GetFontName, nullptr);
  // The query goes through both wrappers, and as neither finds a framework kept, each asks for the
  // folder: two attempts.
  EXPECT_EQ(loads(), 2u) << "each wrapper tried to load the framework";
  // Without a bundle there is nothing to look a function up in.
  EXPECT_EQ(lookups(), 0);
  // The wrapper called directly falls back to -1 and makes the third attempt, so a failure is not
  // remembered.
  EXPECT_EQ(GetSysFont(), -1);
  EXPECT_EQ(loads(), 3u);
  expectNothingLeftAlive();

  Controls full(kFull);
  ASSERT_TRUE(full.handle);
  full.name("Geneva");
  fake->frameworks = kFull;
  EXPECT_EQ(take(GetSystemFont()), (Text{"Geneva", 0, true}));
  // One attempt more than the three failed ones: the first wrapper loads the framework and the
  // second finds it kept.
  EXPECT_EQ(loads(), 4u) << "loaded once, for both functions";
  EXPECT_EQ(lookups(), 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameworkLoadFailure,
                         ::testing::Values(LoadFailure{"no_frameworks_folder", LoadFailure::Folder::None},
                                           LoadFailure{"no_framework", LoadFailure::Folder::WithoutFramework},
                                           LoadFailure{"no_code", LoadFailure::Folder::FrameworkWithoutCode},
                                           LoadFailure{"code_not_a_library", LoadFailure::Folder::CodeNotALibrary}),
                         [](const ::testing::TestParamInfo<LoadFailure>& i) { return std::string(i.param.name); });

TEST_F(SystemFontTest, FamilyNumbersArePassedOnWithTheirSign) {
  Controls full(kFull);
  ASSERT_TRUE(full.handle);
  full.name("Chicago");
  fake->frameworks = kFull;
  // The values span the sign and reach the smallest 16-bit number. A conversion without sign would
  // turn -2 into 65534, which the first comparison would catch.
  for (short family : {0, -2, 3, -32768}) {
    SCOPED_TRACE(family);
    full.setFamily(family);
    EXPECT_EQ(GetSysFont(), family);
    EXPECT_EQ(take(GetSystemFont()), (Text{"Chicago", 0, true}));
    EXPECT_EQ(full.lastFamily(), family);
  }
}

TEST_F(SystemFontTest, NameLengthsFromTheLengthByte) {
  Controls full(kFull);
  ASSERT_TRUE(full.handle);
  fake->frameworks = kFull;
  const std::string thirteen = "Lucida\x8E\x8F\x80\x81 Xy";  // Mac Roman letters passed as they are
  ASSERT_EQ(thirteen.size(), 13u);
  // The longest name a length byte can announce; it fills the 256-byte buffer to its end and
  // leaves no room for a terminator.
  const std::string full255(255, 'w');
  struct {
    std::string name;
    std::optional<Text> expected;
  } cases[] = {
      {thirteen, Text{thirteen, 0, true}},
      {full255, Text{full255, 0, true}},
      {"", std::nullopt},
  };
  // The framework stays loaded through the loop, so every case also shows that a new name is read
  // afresh. An empty name gives nil, not an empty text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    full.name(c.name, 'Z');  // bytes after the name must not appear
    EXPECT_EQ(take(GetSystemFont()), c.expected);
  }
}

TEST_F(SystemFontTest, FrameworkWithoutGetFontNameGivesNilAndKeepsLookingItUp) {
  Controls partial(kWithoutFontName);
  ASSERT_TRUE(partial.handle);
  fake->frameworks = kWithoutFontName;

  EXPECT_EQ(take(GetSystemFont()), std::nullopt);
  EXPECT_NE(CarbonFramework, nullptr);
  EXPECT_NE(_GetSysFont, nullptr);
  EXPECT_EQ(_GetFontName, nullptr);
  EXPECT_EQ(partial.sysFontCalls(), 1);
  // Both functions were looked up once, the one that is missing included.
  EXPECT_EQ(lookups(), 2);

  unsigned char buffer[256];
  // A fill that the wrapper would not write by itself, so any write to the buffer shows.
  std::memset(buffer, 0xAA, sizeof buffer);
  GetFontName(0, buffer);
  EXPECT_EQ(lookups(), 3) << "the missing function is looked up again";
  EXPECT_EQ(loads(), 1u) << "the loaded framework serves the retry";
  for (unsigned char b : buffer) ASSERT_EQ(b, 0xAA) << "the buffer is left untouched";
}

TEST_F(SystemFontTest, WithoutGetSysFontTheNameIsAskedForFamilyMinusOne) {
  Controls partial(kWithoutSysFont);
  ASSERT_TRUE(partial.handle);
  partial.name("Charcoal");
  fake->frameworks = kWithoutSysFont;

  // The same -1 as when the framework cannot be loaded, though here it is loaded and only the
  // function is missing.
  EXPECT_EQ(GetSysFont(), -1);
  auto font = take(GetSystemFont());
  EXPECT_EQ(font, (Text{"Charcoal", kTagMacRoman, true}));
  EXPECT_EQ(partial.fontNameCalls(), 1);
  // The fallback is passed on like a real family number, so the query still gets a name.
  EXPECT_EQ(partial.lastFamily(), -1);
  EXPECT_EQ(_GetSysFont, nullptr);
  EXPECT_EQ(loads(), 1u) << "the framework loaded once serves both wrappers";
}

// No lock of ours is held while the framework loads: a fork then (its constructor registers a
// fork handler, which a C library before glibc 2.36 makes wait for a fork running its prepare
// handlers) takes every lock of the plug-in at once instead of waiting for the load.
TEST_F(SystemFontTest, AForkWhileTheFrameworkLoadsWaitsForNoLock) {
  // No Controls are made for this library: opening it first would run its constructor early, and
  // the load measured here would then return at once.
  fake->frameworks = kSlowToLoad;
  std::thread first([] { kvxtest::take(GetSystemFont()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // inside its half-second constructor
  const auto start = std::chrono::steady_clock::now();
  // Calls the handler directly, without a fork. About 350 ms of the constructor's 500 remain at
  // this point, so a wait for the load would go well past the 200 ms allowed below.
  kvx::forking::prepare();
  const auto held = std::chrono::steady_clock::now() - start;
  // Has to come before the join: the loading thread may need the locks taken by the handler, and
  // could not finish while they are held.
  kvx::forking::afterFork();
  first.join();
  EXPECT_LT(held, std::chrono::milliseconds(200)) << "the fork's handler waited for the framework's load";
  EXPECT_NE(CarbonFramework, nullptr);
}

TEST_F(SystemFontTest, LoadFrameworkBundleUsesTheDomainGivenAndReleasesOnFailure) {
  fake->frameworks = kFull;
  // A domain other than the -32767 that the query asks for, so a fixed value inside the function
  // would be noticed.
  CFBundleRef bundle = LoadFrameworkBundle(-32763, CFSTR("Carbon.framework"));
  ASSERT_NE(bundle, nullptr);
  EXPECT_EQ(fake->frameworkDomainsAsked, std::vector<int16_t>{-32763});
  EXPECT_NE(CFBundleGetFunctionPointerForName(bundle, CFSTR("GetSysFont")), nullptr);
  // The bundle belongs to the caller, and this release must be the last one for the check that
  // follows.
  CFRelease(bundle);
  expectNothingLeftAlive();

  // The framework's URL cannot be made: the folder's URL is still released.
  EXPECT_EQ(LoadFrameworkBundle(nullptr), nullptr);
  // Here the name is valid but no such framework exists, so the failure comes at a later step,
  // with more to release.
  EXPECT_EQ(LoadFrameworkBundle(CFSTR("Nothing.framework")), nullptr);
  expectNothingLeftAlive();
}

}  // namespace
