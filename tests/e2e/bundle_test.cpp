// The built bundle's layout, its one exported symbol, and the CLI over it.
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

TEST(Cli, PrintsEveryMethodOfTheModule) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const REALmoduleDefinition* m = e2e::startedModule();
  ASSERT_NE(m, nullptr);
  size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, m->methodCount);
  for (REALword i = 0; i < m->methodCount; ++i) EXPECT_NE(r.out.find(m->methods[i].declaration), std::string::npos);
  EXPECT_NE(r.out.find("OSName as string"), std::string::npos);
}

TEST(Cli, OneMethodByNameAndJson) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " --method OSName --method isMacOSX");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("OSName as string"), std::string::npos);
  EXPECT_NE(r.out.find("Mac OS X"), std::string::npos);
  EXPECT_NE(r.out.find("isMacOSX as Boolean"), std::string::npos);
  EXPECT_NE(r.out.find("true"), std::string::npos);

  r = e2e::run(std::string(KVX_CLI) + " --json --method OSName --method WinCSDVersion");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("{\"name\": \"OSName\", \"declaration\": \"OSName as string\", \"type\": \"string\", "
                       "\"value\": \"Mac OS X\", \"encoding\": \"ascii\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"value\": null"), std::string::npos) << r.out;
}

TEST(Cli, ShowsEachKindOfAnswerForAPerson) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " --plugin " + KVX_SAMPLE_PLUGIN);
  ASSERT_EQ(r.status, 0) << r.out;
  const char* expected[] = {
      "Roman as string      Caf\xC3\xA9 \xE2\x80\xA2",  // Mac Roman shown as UTF-8
      "Raw as string        bytes 00 FF 10",
      "Nothing as string    nil",
      "Escapes as string    a\"b\\c\td",
      "Half as double       0.5",
      "Yes as boolean       true",
      "Negative as integer  -7",
      "Big as Int64         1099511627776",
  };
  for (const char* line : expected) EXPECT_NE(r.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.out;
}

TEST(Cli, JsonKeepsEveryAnswerMachineReadable) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " --json --plugin " + KVX_SAMPLE_PLUGIN);
  ASSERT_EQ(r.status, 0) << r.out;
  const char* expected[] = {
      "\"value\": \"Caf\xC3\xA9 \xE2\x80\xA2\", \"encoding\": \"macroman\"",
      "\"value\": \"00 FF 10\", \"encoding\": \"bytes\"",
      "\"name\": \"Nothing\", \"declaration\": \"Nothing as string\", \"type\": \"string\", \"value\": null}",
      "\"value\": \"a\\\"b\\\\c\\u0009d\", \"encoding\": \"utf-8\"",
      "\"value\": 0.5}",
      "\"value\": true}",
      "\"value\": -7}",
      "\"value\": 1099511627776}",
  };
  for (const char* piece : expected) EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
}

struct CliError {
  const char* name;
  std::string arguments;
  const char* message;
};

class CliErrors : public ::testing::TestWithParam<CliError> {};

TEST_P(CliErrors, OneLineNamingTheCauseAndNonZeroExit) {
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " " + GetParam().arguments + " 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find(GetParam().message), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CliErrors,
    ::testing::Values(CliError{"missing_bundle", "--plugin /nonexistent/X.bundle", "cannot load plug-in"},
                      CliError{"no_entry_point", "--plugin " + std::string(KVX_EMPTY_PLUGIN) + ".none",
                               "cannot load plug-in"},
                      CliError{"registers_nothing", "--plugin " + std::string(KVX_EMPTY_PLUGIN), "registered no module"},
                      CliError{"unknown_method", "--method NoSuchMethod", "no method named 'NoSuchMethod'"},
                      CliError{"unknown_option", "--frobnicate", "unknown or incomplete option"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, SharedObjectWithoutEntryPoint) {
  // Any shared object lacking REALPluginMain: take the C library's math library.
  e2e::Run r = e2e::run(std::string(KVX_CLI) + " --plugin libm.so.6 2>&1");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("has no REALPluginMain"), std::string::npos) << r.out;
}

}  // namespace
