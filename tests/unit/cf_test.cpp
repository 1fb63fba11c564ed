// The Core Foundation stand-in's own contract, which every query relies on.
#include <cmath>
#include <cstring>

#include "CoreFoundation/object.h"
#include "unit/support.h"

namespace {

using CoreFoundation = kvxtest::QueryTest;
using kvx::cf::Kind;
using kvx::cf::liveCount;

// The expected lengths are in UTF-16 units, not bytes: the two-byte and the three-byte sequence
// each make one unit, while the four-byte one lies beyond U+FFFF, needs a surrogate pair and
// counts two.
TEST_F(CoreFoundation, LengthsCountUtf16Units) {
  struct Case {
    const char* utf8;
    CFIndex units;
  } cases[] = {{"", 0}, {"abc", 3}, {"\xC3\xB6", 1}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", 2}};
  for (const Case& c : cases) {
    CFStringRef s = CFStringCreateWithCString(nullptr, c.utf8, kCFStringEncodingUTF8);
    ASSERT_NE(s, nullptr) << c.utf8;
    EXPECT_EQ(CFStringGetLength(s), c.units) << c.utf8;
    CFRelease(s);
  }
  // Malformed UTF-8 makes no string: truncated, overlong, surrogate, beyond U+10FFFF.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_EQ(CFStringCreateWithCString(nullptr, bad, kCFStringEncodingUTF8), nullptr);
}

TEST_F(CoreFoundation, GetCStringNeedsRoomForTheTerminator) {
  CFStringRef s = CFStringCreateWithCString(nullptr,
                                            "\xE2\x82\xAC"
                                            "ab",
                                            kCFStringEncodingUTF8);  // 5 bytes
  char buffer[8];
  // Filled with a letter so that a missing terminator would show: without it the comparison below
  // would run on into the sixth byte's 'x'.
  std::memset(buffer, 'x', sizeof buffer);
  // Three bytes and two letters make 5, and the terminator makes 6, so a size of 5 is refused and
  // 6 is just enough.
  EXPECT_FALSE(CFStringGetCString(s, buffer, 5, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFStringGetCString(s, buffer, 6, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer,
               "\xE2\x82\xAC"
               "ab");
  // All 8 bytes are offered here, so lack of room cannot be the cause of the refusal.
  EXPECT_FALSE(CFStringGetCString(s, buffer, 8, kCFStringEncodingASCII)) << "not ASCII";
  CFRelease(s);
}

TEST_F(CoreFoundation, ObjectsAreCountedWhileTheyLiveAndConstantsNever) {
  // Strings are compared with the count at the start, so those already alive do not matter.
  long strings = liveCount(Kind::String);
  CFStringRef constant = CFSTR("IOService");
  EXPECT_EQ(CFSTR("IOService"), constant) << "constants are interned";
  CFRelease(constant);  // a no-op on a constant
  EXPECT_EQ(liveCount(Kind::String), strings);

  CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  EXPECT_EQ(liveCount(Kind::String), strings + 1);
  // The count is of objects, not of references: a retain and its release leave it where it was,
  // and only the last release lowers it.
  CFRetain(s);
  CFRelease(s);
  EXPECT_EQ(liveCount(Kind::String), strings + 1);
  CFRelease(s);
  EXPECT_EQ(liveCount(Kind::String), strings);
  EXPECT_EQ(liveCount(Kind::Boolean), 0) << "kCFBooleanTrue and kCFBooleanFalse are constants";
}

TEST_F(CoreFoundation, DictionariesRetainWhatTheyHoldAndMatchKeysByValue) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  // A created string, so a different object from the constant CFSTR("model") used to look it up
  // below; a comparison of pointers would not find the entry.
  CFStringRef key = CFStringCreateWithCString(nullptr, "model", kCFStringEncodingUTF8);
  const UInt8 bytes[] = {'M', 'a', 'c', 0};
  CFDataRef value = CFDataCreate(nullptr, bytes, 4);
  CFDictionarySetValue(d, key, value);
  // After these two releases the dictionary's own references are all that keep the key and the
  // value alive.
  CFRelease(key);
  CFRelease(value);
  EXPECT_EQ(liveCount(Kind::Data), 1) << "the dictionary holds the value";
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("model")), value) << "an equal key finds it";
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Model")), nullptr);
  CFDictionarySetValue(d, CFSTR("model"), kCFBooleanTrue);  // replaces, releasing the old value
  EXPECT_EQ(liveCount(Kind::Data), 0);
  EXPECT_EQ(CFDictionaryGetCount(d), 1);
  CFRelease(d);
  // Teardown proves the key went with the dictionary.
}

TEST_F(CoreFoundation, NumbersAndData) {
  // This is 4294967296, or 2 to the 32nd, whose low 32 bits are all zero: a read that merely cut
  // it down would give 0 and look like success.
  int64_t big = 536870912LL * 8;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  int64_t out = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &out));
  EXPECT_EQ(out, big);
  int32_t narrow = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &narrow)) << "does not fit 32 bits";
  CFRelease(n);

  // A double beyond a float's range reads as infinity rather than by an undefined conversion.
  double huge = -1e300;
  CFNumberRef h = CFNumberCreate(nullptr, kCFNumberFloat64Type, &huge);
  float f = 0;
  // Unlike the integer that does not fit, this read reports success, with the sign kept in the
  // infinity.
  EXPECT_TRUE(CFNumberGetValue(h, kCFNumberFloat32Type, &f));
  EXPECT_TRUE(std::isinf(f) && f < 0);
  CFRelease(h);

  const UInt8 bytes[] = {1, 2, 3};
  CFDataRef d = CFDataCreate(nullptr, bytes, 3);
  // The nines mark what the copy leaves alone: the range asks for 6 bytes, the data has 3, and the
  // last three must still be 9.
  UInt8 buffer[6] = {9, 9, 9, 9, 9, 9};
  CFDataGetBytes(d, CFRangeMake(0, 6), buffer);  // only the bytes the data holds are copied
  EXPECT_EQ(std::memcmp(buffer, "\x01\x02\x03\x09\x09\x09", 6), 0);
  CFRelease(d);
  EXPECT_NE(CFGetTypeID(kCFBooleanTrue), CFGetTypeID(CFSTR("x")));
  EXPECT_EQ(CFGetTypeID(CFSTR("x")), CFStringGetTypeID());
}

}  // namespace
