/*
 * Checks how property lists, XML and binary, become CoreFoundation objects through
 * CFPropertyListCreateFromXMLData. Most tests go through parse(), which wraps raw bytes in a data
 * object and hands back a list the test must release. They cover the conversion of each value
 * kind, input that must be refused with a null result, very deep nesting, and zero characters
 * inside strings and keys.
 */
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "CoreFoundation/object.h"
#include "unit/support.h"

namespace {

// Returns a list the caller owns, or null. The data object is released before the list is used, so
// the list must not depend on the input bytes.
CFPropertyListRef parse(const std::string& text) {
  CFDataRef data = kvx::cf::makeData(text.data(), text.size());
  CFPropertyListRef list =
      CFPropertyListCreateFromXMLData(kCFAllocatorSystemDefault, data, kCFPropertyListImmutable, nullptr);
  CFRelease(data);
  return list;
}

// Joins by length and not up to a terminator, so a body with a zero byte in it stays whole.
std::string xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// A reference that is not a string is reported as a test failure here, so callers can compare the
// result directly.
std::string text(CFTypeRef ref) {
  std::string out;
  EXPECT_TRUE(kvx::cf::stringValue(ref, out));
  return out;
}

using PropertyList = kvxtest::QueryTest;

// One dictionary holds a value of each kind, and its nine keys are then looked up one at a time.
// Each type is checked before the value is read through a cast pointer, or shows in the call that
// reads it.
TEST_F(PropertyList, EveryKindBecomesItsObject) {
  CFPropertyListRef list =
      parse(xml("<dict><key>s</key><string>Caf\xC3\xA9</string>"
                "<key>d</key><data>AAEC/w==</data>"
                "<key>i</key><integer>-42</integer>"
                "<key>big</key><integer>4294967296</integer>"
                "<key>r</key><real>2.5</real>"
                "<key>t</key><true/><key>f</key><false/>"
                "<key>when</key><date>2001-01-02T00:00:00Z</date>"
                "<key>a</key><array><string>x</string><dict/></array></dict>"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(CFGetTypeID(list), CFDictionaryGetTypeID());
  auto dict = static_cast<CFDictionaryRef>(list);
  EXPECT_EQ(CFDictionaryGetCount(dict), 9);

  EXPECT_EQ(text(CFDictionaryGetValue(dict, CFSTR("s"))), "Caf\xC3\xA9");

  auto data = static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("d")));
  ASSERT_EQ(CFGetTypeID(data), CFDataGetTypeID());
  ASSERT_EQ(CFDataGetLength(data), 4);
  // The length is given explicitly because the first byte is zero, and a plain literal would
  // compare as empty.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), 4), std::string("\x00\x01\x02\xFF", 4));

  SInt64 n = 0;
  auto number = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("i")));
  ASSERT_EQ(CFGetTypeID(number), CFNumberGetTypeID());
  EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt64Type, &n));
  EXPECT_EQ(n, -42);
  EXPECT_TRUE(
      CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("big"))), kCFNumberSInt64Type, &n));
  // 4294967296 is 2^32, the first value that an unsigned 32-bit number cannot hold, so a narrower
  // conversion would give 0.
  EXPECT_EQ(n, 4294967296);

  double r = 0;
  auto real = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("r")));
  EXPECT_TRUE(CFNumberIsFloatType(real));
  EXPECT_TRUE(CFNumberGetValue(real, kCFNumberFloat64Type, &r));
  EXPECT_EQ(r, 2.5);

  // Compared as pointers: a parsed boolean must be the shared constant itself, not a new object
  // with an equal value.
  EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("t")), kCFBooleanTrue);
  EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("f")), kCFBooleanFalse);

  auto date = static_cast<CFDateRef>(CFDictionaryGetValue(dict, CFSTR("when")));
  ASSERT_EQ(CFGetTypeID(date), CFDateGetTypeID());
  EXPECT_EQ(CFDateGetAbsoluteTime(date), 86400.0);  // a day after the reference date

  auto array = static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("a")));
  ASSERT_EQ(CFGetTypeID(array), CFArrayGetTypeID());
  ASSERT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(text(CFArrayGetValueAtIndex(array, 0)), "x");
  EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(array, 1)), CFDictionaryGetTypeID());

  // Every value is held by its container alone: one release frees the whole tree.
  EXPECT_EQ(CFGetRetainCount(array), 1);
  CFRelease(list);
}

TEST_F(PropertyList, BinaryListsParseToo) {
  plist_t root = plist_new_dict();
  // The dictionary takes over the new string node, so freeing root later frees both.
  plist_dict_set_item(root, "name", plist_new_string("bin"));
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bytes, &length);
  plist_free(root);
  ASSERT_NE(bytes, nullptr);
  // The length is passed because binary lists contain zero bytes. The std::string is a copy, so
  // the library's buffer can be freed straight after.
  CFPropertyListRef list = parse(std::string(bytes, length));
  std::free(bytes);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(text(CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("name"))), "bin");
  CFRelease(list);
}

TEST_F(PropertyList, WhatDoesNotParseGivesNullAndLeavesNothing) {
  // In order: no bytes, plain text, a string element closed by the wrong tag, and a binary header
  // followed by only two bytes.
  const std::string bad[] = {
      "",
      "not a property list",
      xml("<dict><key>a</key><string>unterminated</dict>"),
      std::string("bplist00\x01\x02", 10),
  };
  for (const std::string& b : bad) EXPECT_EQ(parse(b), nullptr) << b;
  EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorSystemDefault, nullptr, kCFPropertyListImmutable, nullptr),
            nullptr);
  CFStringRef notData = kvx::cf::makeString("<plist/>");
  // The cast hides the real type from the compiler, so the object's type has to be checked at run
  // time and refused, even though its text looks like a property list.
  EXPECT_EQ(CFPropertyListCreateFromXMLData(kCFAllocatorSystemDefault, reinterpret_cast<CFDataRef>(notData),
                                            kCFPropertyListImmutable, nullptr),
            nullptr);
  CFRelease(notData);
}

TEST_F(PropertyList, DeepNestingIsRefusedNotRecursedWithoutEnd) {
  std::string body;
  // The 1000 arrays are opened and closed correctly, so the only ground for refusal is the depth.
  for (int i = 0; i < 1000; ++i) body += "<array>";
  for (int i = 0; i < 1000; ++i) body += "</array>";
  CFPropertyListRef list = parse(xml(body));
  EXPECT_EQ(list, nullptr);
  // Keeps a list that was returned against expectation from also being left alive.
  if (list) CFRelease(list);
}

// libplist hands out a string only as a zero-terminated copy unless asked for its length, and
// asserts (ending the process) when a string or key read from UTF-16 holds U+0000. A value keeps
// its zero; a binary list whose UTF-16 key holds one is refused.
TEST_F(PropertyList, ZeroInsideAStringIsKeptAndInsideAKeyIsRefused) {
  const std::string wideValueHoldsZero(
      "\x62\x70\x6C\x69\x73\x74\x30\x30\xD1\x01\x02\x51\x6B\x63\x00\xE9\x00\x00\x00\x62\x08\x0B\x0D\x00\x00\x00\x00"
      "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x14",
      55);
  // The 46 counts the zero byte: 26 bytes up to the end of the <string> tag, 2 for the accented
  // letter, 1 for the zero, 1 for "b" and 16 for the closing tags.
  const std::string xmlValueHoldsZero = xml(std::string("<dict><key>k</key><string>\xC3\xA9\0b</string></dict>", 46));
  for (const std::string& bytes : {wideValueHoldsZero, xmlValueHoldsZero}) {
    SCOPED_TRACE(bytes.substr(0, 8));
    CFPropertyListRef list = parse(bytes);
    ASSERT_NE(list, nullptr);
    auto value = static_cast<CFStringRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), CFSTR("k")));
    ASSERT_NE(value, nullptr);
    // Counted in characters, not bytes: the accented letter, U+0000 and "b". Stopping at the zero
    // would give 1, and counting the UTF-8 bytes would give 4.
    EXPECT_EQ(CFStringGetLength(value), 3);
    EXPECT_EQ(CFStringGetCharacterAtIndex(value, 0), 0xE9);
    EXPECT_EQ(CFStringGetCharacterAtIndex(value, 1), 0);
    CFRelease(list);
  }
  const std::string wideKeyHoldsZero(
      "\x62\x70\x6C\x69\x73\x74\x30\x30\xD1\x01\x02\x63\x00\xE9\x00\x00\x00\x62\x51\x78\x08\x0B\x12\x00\x00\x00\x00"
      "\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x14",
      55);
  // The refusal has to come as a null result before libplist reads the key, since its assertion
  // would end the whole test process.
  EXPECT_EQ(parse(wideKeyHoldsZero), nullptr);
}

}  // namespace
