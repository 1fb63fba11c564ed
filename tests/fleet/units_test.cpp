// The package's systemd units, as the package installs them, pass systemd-analyze verify.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "fleet/engines.h"

namespace {

namespace fs = std::filesystem;

TEST(SystemdUnits, PassSystemdAnalyzeVerify) {
  std::string analyze = engines::engine("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << engines::missing({"systemd-analyze"});
  // A root holding systemd's own units (the targets ours refer to) from the unpacked package,
  // ours where the package puts them, and the CLI they run.
  std::string root = engines::workFolder("units-root");
  fs::create_directories(root + "/usr/lib/systemd/system");
  fs::create_directories(root + "/usr/bin");
  // The package (of a system before the /usr merge) has them in /lib, which the root has merged.
  for (const char* system : {"/lib/systemd/system", "/usr/lib/systemd/system"}) {
    std::error_code ec;
    std::string from = engines::folder() + "/root" + system;
    if (fs::is_directory(from))
      fs::copy(from, root + "/usr/lib/systemd/system",
               fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::skip_existing, ec);
  }
  const char* units[] = {"kvx-sysinfo-prometheus.service", "kvx-sysinfo-prometheus.timer"};
  for (const char* unit : units)
    fs::copy_file(std::string(KVX_SOURCE_DIR) + "/packaging/" + unit, root + "/usr/lib/systemd/system/" + unit,
                  fs::copy_options::overwrite_existing);
  fs::copy_file(KVX_CLI, root + "/usr/bin/kvx-sysinfo", fs::copy_options::overwrite_existing);
  // The man page is not looked for: verify would ask the build machine's man, not the root's.
  engines::Result verify = engines::run({analyze, "verify", "--root=" + root, "--man=no", units[0], units[1]});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out + verify.err, "");
}

}  // namespace
