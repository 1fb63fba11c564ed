#include <malloc.h>

#include <climits>
#include <new>
#include <string>

#include "CoreFoundation/object.h"
#include "calls/faults.h"
#include "calls/scope.h"
#include "unit/support.h"

namespace {

using hostemu::Event;
using kvxtest::take;
using kvxtest::Text;

class HostStrings : public kvxtest::QueryTest {
 protected:
  int built() const {
    int n = 0;
    for (const Event& e : host.events) n += e.kind == Event::Kind::Built;
    return n;
  }
  // A platform string made of UTF-16 units, owned by the test.
  static CFStringRef units(const std::u16string& u) {
    return CFStringCreateWithCharacters(kCFAllocatorDefault, reinterpret_cast<const UniChar*>(u.data()),
                                        static_cast<CFIndex>(u.size()));
  }
  std::optional<Text> convert(const std::u16string& u) {
    CFStringRef s = units(u);
    auto t = take(CFString2RBString(s));
    CFRelease(s);
    return t;
  }
};

TEST_F(HostStrings, NoStringAndNoHostCallForMissingBytesOrLength) {
  const char bytes[] = "abc";
  struct Case {
    const void* bytes;
    int32_t length;
  } cases[] = {{nullptr, 3}, {bytes, 0}, {bytes, -1}, {bytes, INT32_MIN}};
  for (const Case& c : cases) {
    EXPECT_EQ(REALBuildUnicodeString(c.bytes, c.length, kTagUTF8), nullptr);
  }
  EXPECT_TRUE(host.events.empty()) << "the host was not asked or called";
}

TEST_F(HostStrings, EveryTagIsStoredWithTheBytesAsTheyStand) {
  const unsigned char raw[6] = {0x02, 0x00, 0x0B, 0x00, 0x00, 0xE6};
  for (uint32_t tag : {kTagMacRoman, kTagASCII, kTagUTF8, kTagRawBytes}) {
    host.clearRecord();
    auto t = take(REALBuildUnicodeString(raw, 6, tag));
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (Text{std::string(reinterpret_cast<const char*>(raw), 6), tag, true}));
    EXPECT_EQ(built(), 1) << "one string made, no conversion into a second";
  }
  // Bytes that are not UTF-8 are not validated either.
  auto t = take(REALBuildUnicodeString("\xFF\xFE", 2, kTagUTF8));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bytes, "\xFF\xFE");
}

TEST_F(HostStrings, EntryPointsAreAskedOnceAfterSuccessAndAgainAfterAMiss) {
  for (int i = 0; i < 5; ++i) take(REALBuildUnicodeString("x", 1, kTagASCII));
  EXPECT_EQ(host.timesAsked("REALBuildString"), 1);
  EXPECT_EQ(host.timesAsked("REALSetStringEncoding"), 1);
  EXPECT_EQ(host.timesAsked("REALUnlockString"), 0) << "the test gave the strings back itself";

  kvxtest::resetProcessState();
  gResolver = &hostemu::Host::resolve;
  host.clearRecord();
  host.known.erase("REALBuildString");
  EXPECT_EQ(REALBuildUnicodeString("x", 1, kTagASCII), nullptr);
  EXPECT_EQ(REALBuildUnicodeString("x", 1, kTagASCII), nullptr);
  EXPECT_EQ(host.timesAsked("REALBuildString"), 2) << "a miss is asked again at the next call";
  host.known.insert("REALBuildString");
  EXPECT_TRUE(take(REALBuildUnicodeString("x", 1, kTagASCII)));
  EXPECT_TRUE(take(REALBuildUnicodeString("x", 1, kTagASCII)));
  EXPECT_EQ(host.timesAsked("REALBuildString"), 3);
}

TEST_F(HostStrings, WithoutEncodingEntryStringsAreUntagged) {
  host.known.erase("REALSetStringEncoding");
  auto t = take(REALBuildUnicodeString("abc", 3, kTagUTF8));
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->tagged);
  EXPECT_EQ(t->bytes, "abc");
}

TEST_F(HostStrings, UnlockGivesBackOneReferenceOrNothingWithoutTheEntry) {
  REALstring s = REALBuildUnicodeString("abc", 3, kTagUTF8);
  REALUnlockString(s);
  EXPECT_FALSE(host.isLive(s));

  // A fresh process whose host has no such entry point.
  kvxtest::resetProcessState();
  gResolver = &hostemu::Host::resolve;
  host.known.erase("REALUnlockString");
  s = REALBuildUnicodeString("abc", 3, kTagUTF8);
  REALUnlockString(s);  // nothing happens, nothing fails
  EXPECT_TRUE(host.isLive(s));
  host.unlock(s);
}

TEST_F(HostStrings, PlatformStringsBecomeUtf8HostStrings) {
  struct Case {
    const char* name;
    std::u16string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"ascii", u"shortname", std::string("shortname")},
      {"accents_and_cjk", u"J\u00f6rg \u6771\u4eac", std::string("J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC")},
      {"surrogate_pair", u"a\U0001F600b",
       std::string("a\xF0\x9F\x98\x80"
                   "b")},
      {"empty", u"", std::nullopt},
      {"leading_nul", std::u16string(u"\0abc", 4), std::nullopt},
      {"nul_inside_cuts", std::u16string(u"ab\0cd", 5), std::string("ab")},
      {"unpaired_high_surrogate", u"ab\xD800", std::nullopt},
      {"unpaired_low_surrogate", u"\xDC00xy", std::nullopt},
  };
  for (const Case& c : cases) {
    auto t = convert(c.text);
    if (!c.expected) {
      EXPECT_FALSE(t) << c.name;
      continue;
    }
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(*t, (Text{*c.expected, kTagUTF8, true})) << c.name;
  }
  EXPECT_EQ(CFString2RBString(nullptr), nullptr);
}

TEST_F(HostStrings, ShortTextsUseTheLocalBufferLongOnesTheHeap) {
  int stackMarker = 0;
  auto onStack = [&](const void* p) {
    auto a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(&stackMarker);
    return a < b && b - a < 64 * 1024;  // within the frames below this one
  };
  struct Case {
    size_t units;
    long size;
    bool local;
  } cases[] = {{1, 600, true}, {99, 600, true}, {100, 600, false}, {101, 606, false}, {1000, 6000, false}};
  for (const Case& c : cases) {
    // Three UTF-8 bytes per unit: the largest text each buffer must hold.
    std::u16string text(c.units, u'\u20AC');
    auto t = convert(text);
    ASSERT_TRUE(t) << c.units;
    EXPECT_EQ(t->bytes.size(), c.units * 3) << c.units;
    kvx::cf::GetCStringCall call = kvx::cf::lastGetCStringCall();
    EXPECT_EQ(call.size, c.size) << c.units;
    EXPECT_EQ(onStack(call.buffer), c.local) << c.units;
  }
  // A long text that cannot be converted gives nil, and its buffer is freed (leak checking).
  EXPECT_FALSE(convert(std::u16string(150, u'a') + u"\xD800"));
}

// A host builder that throws, as when memory runs out, takes nothing with it: no conversion
// buffer on the long path or the short (a leak of 900 bytes per call would show here and to the
// leak checker), and no string.
TEST_F(HostStrings, AThrowingHostBuilderLeavesNoBufferAndNoString) {
  host.buildFails = &kvx::faults::crossing;
  for (size_t length : {10, 150, 400}) {
    CFStringRef text = units(std::u16string(length, u'x'));
    size_t heapBefore = mallinfo2().uordblks;
    for (int i = 0; i < 100; ++i) {
      kvx::faults::arm(1, kvx::faults::Mode::Throw);
      EXPECT_THROW(CFString2RBString(text), std::bad_alloc) << length;
      kvx::faults::disarm();
    }
    size_t heapAfter = mallinfo2().uordblks;
    EXPECT_LT(heapAfter, heapBefore + 16 * 1024) << length << " units: the heap grew by " << heapAfter - heapBefore;
    CFRelease(text);
  }
  host.buildFails = nullptr;
}

// Inside a method call the string's place in the call's record is made before the host builds
// it: when that fails nothing has been built, and once built, a string is always in the record,
// so a call cut short gives it back.
TEST_F(HostStrings, TheRecordHasRoomBeforeTheHostBuilds) {
  kvx::scope::Call call;
  kvx::faults::arm(1, kvx::faults::Mode::Throw);
  EXPECT_THROW(REALBuildUnicodeString("abc", 3, kTagUTF8), std::bad_alloc);
  kvx::faults::disarm();
  EXPECT_EQ(built(), 0) << "no string built when its place cannot be had";

  std::vector<REALstring> strings;
  for (int i = 0; i < 40; ++i) strings.push_back(REALBuildUnicodeString("abc", 3, kTagUTF8));
  for (REALstring s : strings) EXPECT_TRUE(host.isLive(s));
  kvx::hoststrings::giveBackMadeIn(call.id());
  for (REALstring s : strings) EXPECT_FALSE(host.isLive(s));
}

TEST_F(HostStrings, ATextTooLongForASignedSizeGivesNil) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "needs more address space than a 32-bit process has";
  // 357913942 units times 6 no longer fits a signed 32-bit size.
  std::u16string huge(INT32_MAX / 6 + 1, u'a');
  EXPECT_FALSE(convert(huge));
}

}  // namespace
