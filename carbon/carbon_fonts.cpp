// Our "Carbon.framework": the two font functions the plug-in looks up by name. The system font is
// family 0, as on the original platform; its name is the family fontconfig matches for
// "system-ui", written as a length-prefixed Mac Roman name.
#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

constexpr short kSystemFontFamily = 0;
constexpr size_t kMaxName = 255;

// A configuration of our own, apart from the process-wide default one that others in the process
// may use. Loading it reads every font folder, so it is kept while the library is loaded and
// loaded again only when fontconfig finds its files or font folders changed.
FcConfig* ownConfig = nullptr;

FcConfig* configuration() {
  if (ownConfig && FcConfigUptoDate(ownConfig)) return ownConfig;
  if (ownConfig) FcConfigDestroy(ownConfig);
  ownConfig = FcInitLoadConfigAndFonts();
  return ownConfig;
}

__attribute__((destructor)) void releaseConfiguration() {
  if (ownConfig) FcConfigDestroy(ownConfig);
  ownConfig = nullptr;
}

std::string systemFontFamily() {
  std::string family;
  FcConfig* config = configuration();
  if (!config) return family;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("system-ui"));
  if (pattern) {
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcChar8* name = nullptr;
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
      family = reinterpret_cast<const char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
  }
  return family;
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte, so it is skipped alone).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// UTF-8 to Mac Roman, one character at a time; a character Mac Roman lacks becomes '?'.
// At most kMaxName bytes are produced.
std::string toMacRoman(const std::string& utf8) {
  std::string out;
  iconv_t cd = iconv_open("MACINTOSH", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  size_t at = 0;
  while (at < utf8.size() && out.size() < kMaxName) {
    size_t length = std::min(sequenceLength(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
    char in[4], converted[8];
    std::memcpy(in, utf8.data() + at, length);
    char* inPtr = in;
    char* outPtr = converted;
    size_t inLeft = length, outLeft = sizeof converted;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out += '?';
    } else {
      out.append(converted, static_cast<size_t>(outPtr - converted));
    }
    at += length;
  }
  iconv_close(cd);
  if (out.size() > kMaxName) out.resize(kMaxName);
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) short GetSysFont() { return kSystemFontFamily; }

// Writes the family's name into a 256-byte buffer: the length in byte 0, the name after it.
// Families other than the system font have no name here (length 0).
extern "C" __attribute__((visibility("default"))) void GetFontName(short family, unsigned char* name) {
  if (!name) return;
  std::string text = family == kSystemFontFamily ? toMacRoman(systemFontFamily()) : std::string();
  name[0] = static_cast<unsigned char>(text.size());
  std::memcpy(name + 1, text.data(), text.size());
}
