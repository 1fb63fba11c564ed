// Root and a user over the same DMI tree: the user gets no platform serial or UUID, another
// machine_id, and collected_as says which of the two wrote the facts.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "cli/fleet.h"
#include "fleet/engines.h"
#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

extern "C" void REALPluginMain(REALResolver resolver);

namespace {

constexpr uid_t kNobody = 65534;

// The prometheus text of the tree's machine, written by a child process as root or as `uid`.
std::string factsAs(const std::string& root, uid_t uid) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    if (uid != 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0))
      ::_exit(2);
    kvxtest::resetProcessState();
    hostemu::host().clearRecord();
    kvx::platform::LinuxMachine machine(root);  // nothing kept from the parent's reads
    kvx::platform::setMachine(&machine);
    REALPluginMain(&hostemu::Host::resolve);
    std::string text = hostemu::host().modules.size() == 1
                           ? cli::prometheusText(
                                 cli::gatherFleetFacts(cli::methodsOf(*hostemu::host().modules[0]), false, ::geteuid()))
                           : "no module";
    bool ok = ::write(pipe[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(ok ? 0 : 3);
  }
  ::close(pipe[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return out;
}

std::string identityLine(const std::string& text) {
  size_t at = text.find("\nkvx_sysinfo_identity_info{");
  return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
}

TEST(CollectedAs, RootAndAUserOverADmiTree) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: the DMI tree's serial and UUID are root's alone, and the user is made from root";
  linuxtree::Tree tree;
  ::chmod(tree.root().c_str(), 0755);  // a user may go through it
  tree.file("/sys/class/dmi/id/product_name", "ThinkPad X1 Carbon\n");
  tree.file("/sys/class/dmi/id/product_serial", "PF2ABCDE\n");
  tree.file("/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4e3332\n");
  for (const char* secret : {"product_serial", "product_uuid"})
    ::chmod(tree.at(std::string("/sys/class/dmi/id/") + secret).c_str(), 0400);
  for (const char* folder : {"/sys", "/sys/class", "/sys/class/dmi", "/sys/class/dmi/id"})
    ::chmod(tree.at(folder).c_str(), 0755);

  std::string root = factsAs(tree.root(), 0), user = factsAs(tree.root(), kNobody);
  std::string rootLine = identityLine(root), userLine = identityLine(user);
  EXPECT_NE(rootLine.find("collected_as=\"root\""), std::string::npos) << root;
  EXPECT_NE(rootLine.find("platform_serial=\"PF2ABCDE\""), std::string::npos) << rootLine;
  EXPECT_NE(rootLine.find("platform_uuid=\"4c4c4544-0042-3510-8052-b4c04f4e3332\""), std::string::npos) << rootLine;
  EXPECT_NE(userLine.find("collected_as=\"user\""), std::string::npos) << user;
  EXPECT_EQ(userLine.find("platform_"), std::string::npos) << userLine;
  // Both read the model; the machine identifier digests the serial, which only root has.
  for (const std::string* text : {&root, &user})
    EXPECT_NE(text->find("model=\"ThinkPad X1 Carbon\""), std::string::npos) << *text;
  size_t id = rootLine.find("machine_id=\"");
  ASSERT_NE(id, std::string::npos) << rootLine;
  EXPECT_EQ(userLine.find(rootLine.substr(id, 12 + 32)), std::string::npos) << rootLine << "\n" << userLine;
  EXPECT_NE(userLine.find("machine_id=\""), std::string::npos) << userLine;
}

}  // namespace
