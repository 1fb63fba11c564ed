// The Mac Roman conversion of the Carbon library and the CLI gives, for every character and every
// malformed sequence, the bytes the C library's "MACINTOSH" converter gives, applied one character
// at a time as the name's conversion always was; each byte reads back as that converter reads it.
#include <gtest/gtest.h>
#include <iconv.h>

#include <string>

#include "macroman/macroman.h"

namespace {

// The conversion through iconv, one character (as its lead byte announces) at a time.
class Iconv {
 public:
  Iconv() : cd_(iconv_open("MACINTOSH", "UTF-8")) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  std::string convert(const std::string& utf8, size_t capacity) {
    std::string out;
    size_t at = 0;
    while (at < utf8.size() && out.size() < capacity) {
      unsigned char lead = static_cast<unsigned char>(utf8[at]);
      size_t length = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? (lead < 0xF0 ? 3 : 1) : lead >= 0xC0 ? 2 : 1;
      length = std::min(length, utf8.size() - at);
      char in[4], converted[8];
      std::copy(utf8.begin() + static_cast<long>(at), utf8.begin() + static_cast<long>(at + length), in);
      char* inPtr = in;
      char* outPtr = converted;
      size_t inLeft = length, outLeft = sizeof converted;
      if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        out += '?';
      } else {
        out.append(converted, static_cast<size_t>(outPtr - converted));
      }
      at += length;
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::string ours(const std::string& utf8, size_t capacity = 255) {
  unsigned char out[512];
  size_t n = kvxUtf8ToMacRoman(utf8.data(), utf8.size(), out, std::min(capacity, sizeof out));
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string utf8Of(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | c >> 6);
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | c >> 12);
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | c >> 18);
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

TEST(MacRoman, EveryCharacterAsTheCLibraryConvertsIt) {
  Iconv reference;
  if (!reference.ok()) GTEST_SKIP() << "the C library has no MACINTOSH converter here";
  int differing = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {  // surrogates included: their encodings are malformed
    std::string s = utf8Of(c);
    if (ours(s) != reference.convert(s, 255) && ++differing < 10) ADD_FAILURE() << "U+" << std::hex << c;
  }
  EXPECT_EQ(differing, 0);
}

TEST(MacRoman, EveryMalformedSequenceAsTheCLibraryConvertsIt) {
  Iconv reference;
  if (!reference.ok()) GTEST_SKIP() << "the C library has no MACINTOSH converter here";
  int differing = 0;
  auto check = [&](const std::string& s) {
    if (ours(s) != reference.convert(s, 255) && ++differing < 10) {
      std::string hex;
      for (unsigned char b : s) hex += " " + std::to_string(b);
      ADD_FAILURE() << "bytes" << hex;
    }
  };
  // Every sequence of one and two bytes, and every three-byte one led by a three-byte lead.
  for (int a = 0; a < 256; ++a) {
    check(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      std::string two{static_cast<char>(a), static_cast<char>(b)};
      check(two);
      if (a >= 0xE0 && a < 0xF0)
        for (int c = 0; c < 256; ++c) check(two + static_cast<char>(c));
    }
  }
  // Four-byte leads with every second byte and the boundaries of the last two.
  const char tails[] = {'\x00', '\x41', '\x80', '\xBF', '\xC0'};
  for (int a = 0xF0; a < 0xF8; ++a)
    for (int b = 0; b < 256; ++b)
      for (char c : tails)
        for (char d : tails) check(std::string{static_cast<char>(a), static_cast<char>(b), c, d});
  EXPECT_EQ(differing, 0);
}

TEST(MacRoman, NamesAndTheirLength) {
  Iconv reference;
  if (!reference.ok()) GTEST_SKIP() << "the C library has no MACINTOSH converter here";
  struct Case {
    const char* what;
    std::string utf8;
    size_t capacity;
  };
  const Case cases[] = {
      {"plain", "DejaVu Sans", 255},
      {"accented", "Caf\xC3\xA9 \xE2\x84\xA2 \xEF\xAC\x81", 255},
      {"not in Mac Roman", "\xE4\xB8\xAD\xE6\x96\x87 Sans", 255},
      {"a tag character vanishes",
       "A\xF3\xA0\x80\x81"
       "B",
       255},
      {"a bad continuation takes the next byte with it",
       "x\xC3"
       "Ay",
       255},
      {"cut short at the end", "ab\xE2\x82", 255},
      {"longer than a name may be", std::string(300, 'n'), 255},
      {"accented, longer than a name may be",
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
         return s;
       }(),
       255},
      {"a smaller buffer", "abcdef", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ours(c.utf8, c.capacity), reference.convert(c.utf8, c.capacity)) << c.what;
}

}  // namespace

namespace {

// Each Mac Roman byte reads as the character the C library's converter gives it (the CLI shows
// Mac Roman text this way).
TEST(MacRoman, EveryByteReadsAsTheCLibraryReadsIt) {
  iconv_t cd = iconv_open("UTF-32LE", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no MACINTOSH converter here";
  for (unsigned byte = 0; byte < 256; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    unsigned char out[4] = {};
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<size_t>(-1)) << byte;
    unsigned expected = out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned>(out[3]) << 24;
    EXPECT_EQ(kvxMacRomanCharacter(static_cast<unsigned char>(byte)), expected) << "byte 0x" << std::hex << byte;
  }
  iconv_close(cd);
}

}  // namespace
