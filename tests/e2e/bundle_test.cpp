// The built bundle's layout and its one exported symbol.
#include <fstream>
#include <sstream>

#include "e2e/support.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kSharedObject = std::string(KVX_BUNDLE) + "/Contents/Linux/SystemInformationKVX.so";

TEST(Bundle, InfoPlistIsExactlyTheBundleInformation) {
  const char* lines[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      ("<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
      "<plist version=\"1.0\">",
      "<dict>",
      "\t<key>CFBundleDevelopmentRegion</key>",
      "\t<string>English</string>",
      "\t<key>CFBundleGetInfoString</key>",
      "\t<string>13.0, SystemInformation of KVX Real Studio Util Plugin (17675)</string>",
      "\t<key>CFBundleIdentifier</key>",
      "\t<string>com.kvx.realstudio.plugins.SystemInformation</string>",
      "\t<key>CFBundleInfoDictionaryVersion</key>",
      "\t<string>6.0</string>",
      "\t<key>CFBundleName</key>",
      "\t<string>KVX Real Studio Util Plugin</string>",
      "\t<key>CFBundleShortVersionString</key>",
      "\t<string>13.0</string>",
      "\t<key>CFBundleSignature</key>",
      "\t<string>?\?\?\?</string>",
      "\t<key>CFBundleVersion</key>",
      "\t<string>13.0</string>",
      "</dict>",
      "</plist>",
  };
  std::string expected;
  for (const char* line : lines) expected += std::string(line) + "\r";
  std::string plist = readAll(std::string(KVX_BUNDLE) + "/Contents/Info.plist");
  EXPECT_EQ(plist, expected);
  EXPECT_EQ(plist.find('\n'), std::string::npos) << "lines end in a carriage return alone";
}

TEST(Bundle, ExportsOnlyREALPluginMain) {
  e2e::Run r = e2e::run("nm -D --defined-only '" + kSharedObject + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    names.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  EXPECT_EQ(names, std::vector<std::string>{"REALPluginMain"}) << r.out;
}

}  // namespace

namespace {

// The dynamic section's flags, as readelf prints them.
std::string dynamicFlags() {
  e2e::Run r = e2e::run("readelf -d '" + kSharedObject + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string flags;
  for (std::string line; std::getline(lines, line);)
    if (line.find("(FLAGS") != std::string::npos) flags += line + "\n";
  return flags;
}

TEST(Bundle, TakesNoStaticTLSAndIsNeverUnmapped) {
  // Initial-exec TLS in a bundle opened with dlopen takes the loader's small static room: the
  // eleventh load of a second copy failed. Unloading keeps the image (and all it has made).
  std::string flags = dynamicFlags();
  EXPECT_EQ(flags.find("STATIC_TLS"), std::string::npos) << flags;
  EXPECT_NE(flags.find("NODELETE"), std::string::npos) << flags;
}

}  // namespace
