// The bundle's Frameworks folder is where the bundle was loaded from, whatever the host's working
// folder becomes: a host that loads the bundle by a relative path and then enters a folder
// holding a planted "Carbon.framework" never loads the planted one.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/support.h"

namespace {

namespace fs = std::filesystem;

struct Moved {
  std::string answer, planted, live;
};

Moved ask(const std::string& from, const std::string& plugin, const std::string& moveTo) {
  e2e::Run r = e2e::run(std::string(KVX_RELATIVE_HOST) + " '" + from + "' '" + plugin + "' '" + moveTo + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  Moved m;
  size_t at = 0;
  for (std::string* field : {&m.answer, &m.planted, &m.live}) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) break;
    *field = r.out.substr(at, end - at);
    at = end + 1;
  }
  return m;
}

TEST(FrameworksFolder, SettledAtLoadNotFromTheWorkingFolder) {
  const fs::path bundle(KVX_BUNDLE);
  const std::string from = bundle.parent_path().string();
  const std::string name = bundle.filename().string();

  // A folder laid out as the bundle's folder is, with a framework that would answer no name.
  char made[] = "/tmp/kvx-planted-XXXXXX";
  ASSERT_NE(mkdtemp(made), nullptr);
  const fs::path planted(made);
  const fs::path contents = planted / name / "Contents";
  fs::create_directories(contents / "Linux");
  fs::create_directories(contents / "Frameworks/Carbon.framework");
  fs::copy_file(hostemu::codePath(KVX_BUNDLE), contents / "Linux" / fs::path(hostemu::codePath(KVX_BUNDLE)).filename());
  fs::copy_file(KVX_PLANTED_CARBON, contents / "Frameworks/Carbon.framework/Carbon");

  struct Case {
    const char* what;
    std::string plugin;
  };
  const Case cases[] = {
      {"the bundle folder", name},
      {"its shared object",
       "./" + name + "/Contents/Linux/" + fs::path(hostemu::codePath(KVX_BUNDLE)).filename().string()},
  };
  for (const Case& c : cases) {
    Moved stayed = ask(from, c.plugin, from);
    ASSERT_EQ(stayed.answer.rfind("answer ", 0), 0u) << c.what;
    EXPECT_NE(stayed.answer, "answer nil") << c.what << ": fontconfig names a system font here";
    EXPECT_EQ(stayed.live, "live 0") << c.what;

    Moved moved = ask(from, c.plugin, planted.string());
    EXPECT_EQ(moved.planted, "planted never") << c.what;
    EXPECT_EQ(moved.answer, stayed.answer) << c.what << ": SystemFont unchanged";
    EXPECT_EQ(moved.live, "live 0") << c.what;
  }
  fs::remove_all(planted);
}

}  // namespace
