// Start-up through the built shared object, each scenario in a fresh process (the plug-in keeps
// its state for the life of the process).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "e2e/support.h"

namespace {

using hostemu::Event;

// Runs `scenario` in a new process; the scenario prints what is wrong and exits 1, or exits 0.
#define IN_FRESH_PROCESS(scenario) EXPECT_EXIT({ std::exit((scenario)() ? 0 : 1); }, ::testing::ExitedWithCode(0), "")

// Hands ok back unchanged, so a scenario can gather results with &= and report each failed check
// in one run, or chain calls with && to stop at the first.
bool check(bool ok, const char* what) {
  if (!ok) std::fprintf(stderr, "failed: %s\n", what);
  return ok;
}

// The names are set before start(), because the plug-in's look-ups run there and a name left out
// of known is one the host does not resolve. False means the load failed.
bool startWith(const std::set<std::string>& known) {
  hostemu::host().known = known;
  std::string error;
  auto plugin = hostemu::Plugin::load(KVX_BUNDLE, error);
  if (!check(plugin != nullptr, error.c_str())) return false;
  plugin->start();
  static std::unique_ptr<hostemu::Plugin> kept;  // stays loaded: the host keeps the module record
  kept = std::move(plugin);
  return true;
}

class Startup : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for a death test instead of only forking, so a
  // scenario does not inherit what the parent process has already done.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The event count of 4 is two look-ups, one announcement and one registration, so a single further
// question to the resolver fails the test.
TEST_F(Startup, AnnouncesNineThenRegistersTheModule) {
  IN_FRESH_PROCESS([] {
    // A newly made Host supplies its default set of names, so nothing is withheld here.
    if (!startWith(hostemu::Host().known)) return false;
    hostemu::Host& h = hostemu::host();
    bool ok = check(h.timesAsked("RegisterPluginVersion") == 1, "RegisterPluginVersion asked once");
    ok &= check(h.timesAsked("PluginRegisterModule") == 1, "PluginRegisterModule asked once");
    ok &= check(
        h.events.size() >= 1 && h.events[0].kind == Event::Kind::Asked && h.events[0].name == "RegisterPluginVersion",
        "the version is asked for first");
    ok &= check(h.versions == std::vector<int32_t>{9}, "version 9 announced once");
    int announced = h.firstEvent(Event::Kind::AnnouncedVersion);
    int registered = h.firstEvent(Event::Kind::RegisteredModule);
    // Asking for announced >= 0 keeps a negative index from counting as earlier; registered must
    // then be at least 1.
    ok &= check(announced >= 0 && registered > announced, "announced before registered");
    ok &= check(h.modules.size() == 1, "one module registered");
    // Stops before modules[0] is read, which needs the list to hold an entry.
    if (!ok) return false;
    const REALmoduleDefinition* m = h.modules[0];
    ok &= check(m->version == 9, "record word 1 is 9");
    ok &= check(std::strcmp(m->name, "SystemInformationKVX") == 0, "module name");
    ok &= check(m->methodCount == 57, "57 rows");
    for (REALword w : m->reserved) ok &= check(w == 0, "words 5 to 12 are 0");
    for (REALword i = 0; i < m->methodCount; ++i) {
      ok &= check(m->methods[i].function != nullptr, "row function set");
      ok &= check(m->methods[i].setterFunction == nullptr, "row second word null");
      ok &= check(m->methods[i].flags == 4, "row flags 4");
    }
    // Nothing but the two start-up names was asked for.
    ok &= check(h.events.size() == 4, "only the start-up look-ups and calls happened");
    return ok;
  });
}

// One question for each name shows that a failed first look-up neither ends start-up nor is
// repeated.
TEST_F(Startup, AResolverThatKnowsNoNames) {
  IN_FRESH_PROCESS([] {
    if (!startWith({})) return false;
    hostemu::Host& h = hostemu::host();
    bool ok = check(h.versions.empty(), "nothing announced");
    ok &= check(h.modules.empty(), "nothing registered");
    ok &= check(h.timesAsked("RegisterPluginVersion") == 1 && h.timesAsked("PluginRegisterModule") == 1,
                "each name asked once");
    return ok;
  });
}

TEST_F(Startup, WithoutVersionEntryTheModuleIsStillRegistered) {
  IN_FRESH_PROCESS([] {
    if (!startWith({"PluginRegisterModule"})) return false;
    hostemu::Host& h = hostemu::host();
    return check(h.versions.empty(), "nothing announced") && check(h.modules.size() == 1, "registered");
  });
}

// Reaching the checks is part of the test: a crash in start() would end the child without exit
// code 0.
TEST_F(Startup, WithoutRegisterEntryStartupReturnsNormally) {
  IN_FRESH_PROCESS([] {
    if (!startWith({"RegisterPluginVersion"})) return false;
    hostemu::Host& h = hostemu::host();
    return check(h.versions == std::vector<int32_t>{9}, "announced") && check(h.modules.empty(), "not registered");
  });
}

}  // namespace
