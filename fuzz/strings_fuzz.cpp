// Text conversion: UTF-16 units into host strings (the short, fixed-buffer path and the long,
// allocated one), and bytes decoded as UTF-8 or ASCII into CF strings and encoded back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "fuzz_support.h"
#include "host/host_strings.h"

namespace {

// Reference UTF-16 -> UTF-8, written apart from the stand-in's: nullopt on an unpaired
// surrogate.
std::optional<std::string> referenceUtf8(const std::vector<UniChar>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xDC00 && c < 0xE000) return std::nullopt;
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return std::nullopt;
      c = 0x10000 + (((c & 0x3FF) << 10) | (units[++i] & 0x3FF));
    }
    int n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const uint8_t lead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    char bytes[4];
    for (int k = n - 1; k > 0; --k, c >>= 6) bytes[k] = static_cast<char>(0x80 | (c & 0x3F));
    bytes[0] = static_cast<char>(lead[n] | c);
    out.append(bytes, static_cast<size_t>(n));
  }
  return out;
}

// Reference UTF-8 validity (RFC 3629): no overlong forms, no surrogates, nothing past U+10FFFF.
// Gives the number of UTF-16 units the text takes, or -1 when it is not UTF-8.
long referenceUnits(const uint8_t* p, size_t n) {
  long units = 0;
  for (size_t i = 0; i < n;) {
    uint8_t b = p[i];
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b < 0x80) len = 1;
    else if (b >= 0xC2 && b <= 0xDF) len = 2;
    else if (b == 0xE0) len = 3, lo = 0xA0;
    else if (b == 0xED) len = 3, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF) len = 3;
    else if (b == 0xF0) len = 4, lo = 0x90;
    else if (b == 0xF4) len = 4, hi = 0x8F;
    else if (b >= 0xF1 && b <= 0xF3) len = 4;
    else return -1;
    if (n - i < len) return -1;
    for (size_t k = 1; k < len; ++k) {
      uint8_t c = p[i + k];
      if (k == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) return -1;
    }
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

void unitsIntoHostString(const uint8_t* bytes, size_t size) {
  std::vector<UniChar> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<UniChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  CFStringRef text =
      CFStringCreateWithCharacters(kCFAllocatorDefault, units.data(), static_cast<CFIndex>(units.size()));
  if (!text) kvxfuzz::fail("CFStringCreateWithCharacters", "no string for valid units");
  if (CFStringGetLength(text) != static_cast<CFIndex>(units.size())) kvxfuzz::fail("CFStringGetLength", "unit count");
  auto got = kvxfuzz::take(CFString2RBString(text));
  CFRelease(text);

  // The whole text must encode; the host string holds what comes before the first zero byte.
  std::optional<std::string> want = referenceUtf8(units);
  if (want) *want = want->substr(0, want->find('\0'));
  if (want && want->empty()) want.reset();
  if (got.has_value() != want.has_value())
    kvxfuzz::fail("CFString2RBString",
                  got ? "a host string for text that cannot be converted" : "nil for convertible text");
  if (got && (got->bytes != *want || got->encoding != kTagUTF8 || !got->tagged))
    kvxfuzz::fail("CFString2RBString", "bytes or tag differ from the text's UTF-8");
}

void bytesIntoCFString(const uint8_t* bytes, size_t size, CFStringEncoding encoding, size_t bufferSize) {
  long wantUnits = referenceUnits(bytes, size);
  if (encoding == kCFStringEncodingASCII) {
    wantUnits = static_cast<long>(size);
    for (size_t i = 0; i < size; ++i)
      if (bytes[i] > 0x7F) wantUnits = -1;
  }
  CFStringRef text = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size), encoding, false);
  if ((text != nullptr) != (wantUnits >= 0))
    kvxfuzz::fail("CFStringCreateWithBytes",
                  text ? "accepted bytes that are not in the encoding" : "refused valid bytes");
  if (!text) return;
  if (CFStringGetLength(text) != wantUnits) kvxfuzz::fail("CFStringCreateWithBytes", "wrong UTF-16 unit count");

  // Encoded back into a buffer of exactly the room needed, the bytes come back unchanged.
  std::vector<char> exact(size + 1, '\x7F');
  if (!CFStringGetCString(text, exact.data(), static_cast<CFIndex>(exact.size()), encoding))
    kvxfuzz::fail("CFStringGetCString", "a decoded text does not encode back");
  if (std::memcmp(exact.data(), bytes, size) != 0 || exact[size] != '\0')
    kvxfuzz::fail("CFStringGetCString", "round trip changed the bytes");

  // Any smaller buffer is refused and never written past its end (the sanitizer watches the
  // allocation's edge).
  if (bufferSize > 0) {
    auto small = std::make_unique<char[]>(bufferSize);
    Boolean fits = CFStringGetCString(text, small.get(), static_cast<CFIndex>(bufferSize), encoding);
    if (fits != (bufferSize >= size + 1)) kvxfuzz::fail("CFStringGetCString", "fit decided wrongly");
  }
  CFRelease(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kvxfuzz::beginInput();
  const kvxfuzz::Live before = kvxfuzz::live();
  if (size == 0) return 0;
  // The first byte chooses the encoding for the byte decoding and the size of a second buffer.
  uint8_t control = data[0];
  const uint8_t* bytes = data + 1;
  size_t n = size - 1;

  unitsIntoHostString(bytes, n);
  kvxfuzz::requireNothingLeftSince(before, "UTF-16 into a host string");
  size_t bufferSize = (control >> 1) == 0 ? 0 : std::min<size_t>(control >> 1, n + 2);
  bytesIntoCFString(bytes, n, (control & 1) ? kCFStringEncodingASCII : kCFStringEncodingUTF8, bufferSize);
  kvxfuzz::requireNothingLeftSince(before, "bytes into a CF string");
  return 0;
}
