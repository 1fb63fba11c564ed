/*
 * Loads the bundle once per test process and lets tests call its methods by name. answer() finds
 * the method through row(), which gets the module from startedModule(), so the first use of any of
 * the three starts the plug-in. A global environment checks the host's string counts after the
 * last test.
 */
#include "e2e/support.h"

#include <sys/wait.h>

#include <cstdio>

namespace e2e {

Run run(const std::string& command) {
  Run r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  // A command ended by a signal has no exit status and gives -1, as does a failed popen.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

const REALmoduleDefinition* startedModule() {
  // The initialiser runs once, so a failed load is remembered as null and is not tried again.
  static const REALmoduleDefinition* module = [] {
    std::string error;
    static auto plugin = hostemu::Plugin::load(KVX_BUNDLE, error);
    if (!plugin) {
      ADD_FAILURE() << error;
      return static_cast<const REALmoduleDefinition*>(nullptr);
    }
    plugin->start();
    return hostemu::host().modules.empty() ? nullptr : hostemu::host().modules.front();
  }();
  return module;
}

const REALmethodDefinition* row(const std::string& name) {
  const REALmoduleDefinition* m = startedModule();
  if (!m) return nullptr;
  for (REALword i = 0; i < m->methodCount; ++i)
    if (hostemu::parseDeclaration(m->methods[i].declaration).name == name) return &m->methods[i];
  return nullptr;
}

hostemu::Answer answer(const std::string& name) {
  const REALmethodDefinition* r = row(name);
  if (!r) {
    ADD_FAILURE() << "no method " << name;
    return {};
  }
  return hostemu::call(*r);
}

}  // namespace e2e

namespace {

// After the tests of a run: every host string the bundle made was given back once, by the
// queries that consumed them or by the tests that read the answers.
class NoHostStringLeftAlive : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_EQ(hostemu::host().liveStrings(), 0u) << "host strings left alive";
    EXPECT_EQ(hostemu::host().badUnlocks(), 0) << "host strings given back that were nil or gone";
  }
};

// Registered during static initialisation, before the tests run; GoogleTest owns the environment
// and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new NoHostStringLeftAlive);

}  // namespace
