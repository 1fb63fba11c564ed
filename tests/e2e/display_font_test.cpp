// The system font and the GL capability test through the built bundle, on this machine.
#include <fontconfig/fontconfig.h>
#include <iconv.h>

#include "e2e/support.h"

namespace {

// The family fontconfig matches for the system font, in Mac Roman.
std::string fontconfigSystemFont() {
  std::string family;
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("system-ui"));
  // FcFontMatch expects a pattern that has already been through both substitutions, the
  // configuration's rules first and then the defaults; without them the match can differ from what
  // fontconfig's own tools report.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcChar8* name = nullptr;
  // The name points into the match's own storage, so it is copied into the string before the match
  // is destroyed.
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) family = reinterpret_cast<char*>(name);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);

  iconv_t cd = iconv_open("MACINTOSH", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Mac Roman takes one byte per character, so the output cannot outgrow the UTF-8 input; the
  // extra byte keeps the buffer non-empty even for an empty name.
  std::string out(family.size() * 4 + 1, '\0');
  char* in = family.data();
  char* to = out.data();
  size_t inLeft = family.size(), outLeft = out.size();
  size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return {};  // not plain Mac Roman: compare nothing
  // iconv lowers outLeft by what it wrote: an 11-byte ASCII name gets a 45-byte buffer, leaves 34
  // and is cut to 11.
  out.resize(out.size() - outLeft);
  return out.substr(0, 255);
}

TEST(DisplayAndFont, SystemFontIsFontconfigsSystemFont) {
  std::string expected = fontconfigSystemFont();
  ASSERT_FALSE(expected.empty()) << "fontconfig names no system font here";
  hostemu::Answer a = e2e::answer("SystemFont");
  ASSERT_FALSE(a.isNil);
  EXPECT_EQ(a.bytes, expected);
  EXPECT_TRUE(a.tagged);
  EXPECT_EQ(a.encoding, 0u) << "Mac Roman";
  EXPECT_EQ(e2e::answer("SystemFont").bytes, expected) << "the kept framework answers again";
}

// There is no skip here, so the test fails wherever the answer is not 0.
TEST(DisplayAndFont, NoHardwareAcceleratedImagingOnAHeadlessMachine) {
  hostemu::Answer a = e2e::answer("MacHasHardwareAcceleratedCoreImage");
  EXPECT_EQ(a.integer, 0);
}

}  // namespace
