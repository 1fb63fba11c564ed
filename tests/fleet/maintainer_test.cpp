// The package's maintainer scripts, run as dpkg runs them: on removal the timer is disabled (and
// stopped, with its service, where systemd runs) and the node exporter's file of ours goes, with
// the files of others left; an upgrade changes nothing; a machine without systemd's tools is fine.
// The tools are stubs that record how they were called.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/engines.h"

namespace {

namespace fs = std::filesystem;

const std::string kTimer = "kvx-sysinfo-prometheus.timer";
const std::string kLink = "/etc/systemd/system/timers.target.wants/" + kTimer;
const std::string kTextfiles = "/var/lib/prometheus/node-exporter";

std::string script(const char* name) { return std::string(KVX_SOURCE_DIR) + "/packaging/maintainer/" + name; }

// A folder for PATH holding the commands the scripts may use: rm and readlink, and with `tools`
// stubs of deb-systemd-invoke, deb-systemd-helper and systemctl that append "NAME ARGS" to `log`.
std::string commands(const std::string& folder, bool tools, const std::string& log) {
  std::string bin = folder + "/bin";
  fs::create_directories(bin);
  for (const char* program : {"rm", "readlink"})
    for (const char* at : {"/usr/bin/", "/bin/"})
      if (!fs::exists(bin + "/" + program) && fs::exists(std::string(at) + program))
        fs::create_symlink(std::string(at) + program, bin + "/" + program);
  if (tools)
    for (const char* tool : {"deb-systemd-invoke", "deb-systemd-helper", "systemctl"}) {
      engines::writeFile(bin + "/" + tool, std::string("#!/bin/sh\necho \"") + tool + " $*\" >>'" + log + "'\n");
      ::chmod((bin + "/" + tool).c_str(), 0755);
    }
  return bin;
}

// A root as the package leaves it in use: our file and a half-written one of ours, a file of
// another collector, and the link that enabling the timer made (to `linkTo`).
void populate(const std::string& root, const std::string& linkTo) {
  fs::create_directories(root + kTextfiles);
  fs::create_directories(fs::path(root + kLink).parent_path());
  for (const char* name : {"kvx_sysinfo.prom", ".kvx_sysinfo.prom.Ab12Cd", "apt.prom"})
    engines::writeFile(root + kTextfiles + "/" + name, "x 1\n");
  fs::create_symlink(linkTo, root + kLink);
}

std::string state(const std::string& root) {
  std::string out;
  for (const char* name : {"kvx_sysinfo.prom", ".kvx_sysinfo.prom.Ab12Cd", "apt.prom"})
    if (fs::exists(root + kTextfiles + "/" + name)) out += std::string(name) + " ";
  if (fs::is_symlink(root + kLink)) out += "link";
  return out;
}

struct Step {
  const char* script;
  const char* argument;
  bool tools;          // deb-systemd-invoke, deb-systemd-helper and systemctl on PATH
  const char* linkTo;  // where the timer's link points
  const char* calls;   // what the tools were asked, in order
  const char* left;    // the files and link that stay
};

const std::string kOurs = "/lib/systemd/system/" + kTimer;
const std::string kAll = "kvx_sysinfo.prom .kvx_sysinfo.prom.Ab12Cd apt.prom link";

// Below DPKG_ROOT (dpkg working on another root): the running system is never asked to stop or
// reload anything.
const Step kSteps[] = {
    {"prerm", "remove", true, "/lib/systemd/system/", "deb-systemd-helper disable kvx-sysinfo-prometheus.timer\n",
     "kvx_sysinfo.prom .kvx_sysinfo.prom.Ab12Cd apt.prom "},
    // A link to an administrator's own copy of the unit in /etc, which dpkg does not remove.
    {"prerm", "remove", true, "/etc/systemd/system/", "deb-systemd-helper disable kvx-sysinfo-prometheus.timer\n",
     "kvx_sysinfo.prom .kvx_sysinfo.prom.Ab12Cd apt.prom link"},
    {"prerm", "remove", false, "/lib/systemd/system/", "", "kvx_sysinfo.prom .kvx_sysinfo.prom.Ab12Cd apt.prom "},
    {"prerm", "upgrade", true, "/lib/systemd/system/", "", nullptr},
    {"postrm", "remove", true, "/lib/systemd/system/", "", "apt.prom link"},
    {"postrm", "remove", false, "/lib/systemd/system/", "", "apt.prom link"},
    {"postrm", "purge", true, "/lib/systemd/system/", "deb-systemd-helper purge kvx-sysinfo-prometheus.timer\n",
     nullptr},
    {"postrm", "purge", false, "/lib/systemd/system/", "", nullptr},
    {"postrm", "upgrade", true, "/lib/systemd/system/", "", nullptr},
    {"postinst", "configure", true, "/lib/systemd/system/", "", nullptr},
};

TEST(MaintainerScripts, RemovalDisablesTheTimerAndDeletesOurFileBelowAnotherRoot) {
  int n = 0;
  for (const Step& step : kSteps) {
    std::string what = std::string(step.script) + " " + step.argument + (step.tools ? "" : " without the tools") +
                       ", link to " + step.linkTo;
    std::string folder = engines::workFolder("maintainer-" + std::to_string(n++));
    std::string root = folder + "/root", log = folder + "/calls";
    populate(root, step.linkTo + kTimer);
    engines::Result r = engines::run({"/bin/sh", script(step.script), step.argument}, {},
                                     {"PATH=" + commands(folder, step.tools, log), "DPKG_ROOT=" + root});
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "") << what;
    EXPECT_EQ(engines::readFile(log).value_or(""), step.calls) << what;
    EXPECT_EQ(state(root), step.left ? step.left : kAll) << what;
  }
}

// Where systemd runs (its /run/systemd/system, in a mount namespace of the test's own, with
// empty /run, /var and /etc/systemd so that the machine's own are not touched).
TEST(MaintainerScripts, RemovalStopsTheTimerAndItsServiceWhereSystemdRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the test mounts its own /run, /var and /etc/systemd";
  if (!fs::is_directory("/etc/systemd") || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "needs /etc/systemd to mount over and unshare (util-linux)";
  std::string folder = engines::workFolder("maintainer-systemd");
  std::string log = folder + "/calls", bin = commands(folder, true, log);
  bool systemdRuns = fs::exists("/run/systemd/system");
  std::string steps =
      "mount -t tmpfs kvx /run && mount -t tmpfs kvx /var && mount -t tmpfs kvx /etc/systemd && "
      "mkdir -p /run/systemd/system " +
      kTextfiles + " $(dirname " + kLink + ") && touch " + kTextfiles + "/kvx_sysinfo.prom " + kTextfiles +
      "/apt.prom && ln -s " + kOurs + " " + kLink;
  for (const char* run : {"prerm upgrade", "postinst configure", "prerm remove", "postrm remove"})
    steps += " && echo '# " + std::string(run) + "' >>" + log + " && PATH=" + bin + " /bin/sh " + script("") + run;
  steps += " && ls -A " + kTextfiles + " && ls -A $(dirname " + kLink + ")";
  engines::Result r = engines::run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", steps});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "apt.prom\n");
  EXPECT_EQ(engines::readFile(log).value_or(""),
            "# prerm upgrade\n"
            "# postinst configure\n"
            "systemctl --system daemon-reload\n"
            "# prerm remove\n"
            "deb-systemd-invoke stop kvx-sysinfo-prometheus.timer kvx-sysinfo-prometheus.service\n"
            "deb-systemd-helper disable kvx-sysinfo-prometheus.timer\n"
            "# postrm remove\n"
            "systemctl --system daemon-reload\n");
  EXPECT_EQ(fs::exists("/run/systemd/system"), systemdRuns) << "the machine's own /run was changed";
}

}  // namespace
