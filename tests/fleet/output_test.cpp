// --output: the file is replaced whole by a rename, in every format, and only after a run that
// succeeded; a reader sees the old file or the new one.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "e2e/json_check.h"
#include "fleet/engines.h"

namespace {

namespace fs = std::filesystem;
using engines::run;

std::set<std::string> names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

TEST(Output, ReplacesTheFileWholeInEveryFormat) {
  std::string folder = engines::workFolder("output");
  mode_t mask = ::umask(0);
  ::umask(mask);
  const char* formats[][2] = {
      {"text", "kvx.txt"}, {"json", "kvx.json"}, {"prometheus", "kvx_sysinfo.prom"}, {"facts", "kvx_sysinfo.fact"}};
  for (const auto& [format, name] : formats) {
    std::string file = folder + "/" + name, before = folder + "/before-" + name;
    engines::writeFile(file, "old\n");
    ASSERT_EQ(::link(file.c_str(), before.c_str()), 0);
    engines::Result written = run({KVX_CLI, "--format", format, "--output", file, "--sanitize"});
    EXPECT_EQ(written.status, 0) << format << ": " << written.err;
    EXPECT_EQ(written.out, "") << format;
    // The file holds what standard output gets: the fleet formats hold no figure that changes
    // from one run to the next; the text and JSON hold the free RAM, so only their first lines
    // are compared.
    std::string got = engines::readFile(file).value_or(""),
                expected = run({KVX_CLI, "--format", format, "--sanitize"}).out;
    if (std::string(format) == "text" || std::string(format) == "json") {
      got = got.substr(0, got.find('\n'));
      expected = expected.substr(0, expected.find('\n'));
    }
    EXPECT_EQ(got, expected) << format;
    EXPECT_NE(got, "old") << format;
    if (std::string(format) == "json") {
      EXPECT_EQ(e2e::JsonChecker::problem(*engines::readFile(file)), "");
    }
    EXPECT_EQ(engines::readFile(before), "old\n") << format << ": written in place, not renamed over";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << format;
  }
  std::set<std::string> left = names(folder);
  EXPECT_EQ(left.size(), 8u) << "a temporary file was left";
}

TEST(Output, AFailedRunLeavesTheFileAsItWas) {
  std::string folder = engines::workFolder("output-failed");
  std::string file = folder + "/kvx_sysinfo.prom";
  engines::writeFile(file, "old\n");
  // No bundle to load (1), a usage error (2), no folder to write in (1).
  EXPECT_EQ(run({KVX_CLI, "--plugin", folder + "/none", "--format=prometheus", "--output", file}).status, 1);
  EXPECT_EQ(run({KVX_CLI, "--format=nope", "--output", file}).status, 2);
  engines::Result missing = run({KVX_CLI, "--format=prometheus", "--output", folder + "/no/such/folder/x.prom"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("folder"), std::string::npos) << missing.err;
  EXPECT_EQ(engines::readFile(file), "old\n");
  EXPECT_EQ(names(folder), std::set<std::string>{"kvx_sysinfo.prom"});
  // A nil answer is a whole answer: --value's empty output replaces the file.
  EXPECT_EQ(run({KVX_CLI, "--value", "DomainName", "--output", file}).status, 3);
  EXPECT_EQ(engines::readFile(file), "");
}

}  // namespace
