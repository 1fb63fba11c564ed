// Start-up in this process, where the plug-in's own values can be seen.
#include <string>

#include "host/queries.h"
#include "unit/support.h"

extern "C" void REALPluginMain(REALResolver resolver);

namespace {

bool storedBeforeFirstLookUp = false;
int lookUps = 0;

void* watchingResolver(const char* name) {
  if (lookUps++ == 0) storedBeforeFirstLookUp = gResolver == &watchingResolver;
  return hostemu::Host::resolve(name);
}

using Startup = kvxtest::QueryTest;

TEST_F(Startup, TheResolverIsStoredBeforeAnyLookUp) {
  gResolver = nullptr;
  REALPluginMain(&watchingResolver);
  EXPECT_TRUE(storedBeforeFirstLookUp);
  EXPECT_EQ(lookUps, 2);
  EXPECT_EQ(gResolver, &watchingResolver);
  ASSERT_EQ(host.modules.size(), 1u);
  EXPECT_NE(pRegisterModule, nullptr) << "the register entry point is kept";
}

TEST_F(Startup, AQueryCalledThroughItsRowRunsTheQuery) {
  REALPluginMain(&hostemu::Host::resolve);
  ASSERT_EQ(host.modules.size(), 1u);
  const REALmoduleDefinition* m = host.modules[0];
  for (REALword i = 0; i < m->methodCount; ++i) {
    if (std::string(m->methods[i].declaration) != "OSName as string") continue;
    auto t = kvxtest::take(reinterpret_cast<REALstring (*)()>(m->methods[i].function)());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bytes, "Mac OS X");
    return;
  }
  FAIL() << "no OSName row";
}

// A second host: its own entry points, which count what reaches them and build through the
// emulator's strings.
namespace second {
int registered = 0, built = 0, asked = 0;
const REALmoduleDefinition* module = nullptr;
void registerModule(REALmoduleDefinition* m) {
  module = m;
  ++registered;
}
REALstring build(const void* bytes, int32_t length) {
  ++built;
  return hostemu::host().makeString(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)), 0);
}
void* resolve(const char* name) {
  ++asked;
  std::string n = name;
  if (n == "PluginRegisterModule") return reinterpret_cast<void*>(&registerModule);
  if (n == "REALBuildString") return reinterpret_cast<void*>(&build);
  return hostemu::Host::resolve(name);  // tagging and giving back as the emulator does
}
}  // namespace second

// A second host's record: the second host's rows build through it, the first host's rows and
// calls outside any row through the first.
TEST_F(Startup, AnotherHostRegistersARecordOfItsOwnAndItsRowsUseItsEntryPoints) {
  second::registered = second::built = second::asked = 0;
  REALPluginMain(&hostemu::Host::resolve);
  ASSERT_EQ(host.modules.size(), 1u);
  const REALmoduleDefinition* first = host.modules[0];
  auto rowOf = [](const REALmoduleDefinition* m) {
    for (REALword i = 0; i < m->methodCount; ++i)
      if (std::string(m->methods[i].declaration) == "OSName as string")
        return reinterpret_cast<REALstring (*)()>(m->methods[i].function);
    return static_cast<REALstring (*)()>(nullptr);
  };
  REALPluginMain(&second::resolve);
  EXPECT_EQ(host.modules.size(), 1u) << "the first host gets nothing more";
  ASSERT_EQ(second::registered, 1);
  ASSERT_NE(second::module, nullptr);
  EXPECT_NE(second::module, first);
  EXPECT_EQ(gResolver, &hostemu::Host::resolve) << "the first host stays bound";
  struct Case {
    const char* what;
    REALstring (*query)();
    int builtBySecond;
  };
  const Case cases[] = {
      {"the second host's row", rowOf(second::module), 1},
      {"the first host's row", rowOf(first), 0},
      {"outside any row", &GetOSName, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.query, nullptr);
    int before = second::built;
    auto name = kvxtest::take(c.query());
    ASSERT_TRUE(name);
    EXPECT_EQ(name->bytes, "Mac OS X");
    EXPECT_EQ(second::built - before, c.builtBySecond);
  }
}

// A resolver that, while it is asked, sees the plug-in started by another host: its answer is
// used for this call only and not kept past the new start.
void* resolverOvertaken(const char* name) {
  void* entry = hostemu::Host::resolve(name);
  if (std::string(name) == "REALBuildString") kvx::hoststrings::bindTo(kvx::hoststrings::hosts[0], &second::resolve);
  return entry;
}

TEST_F(Startup, AnEntryPointOfAHostNoLongerBoundIsNotKept) {
  second::registered = second::built = second::asked = 0;
  kvx::hoststrings::bindTo(kvx::hoststrings::hosts[0], &resolverOvertaken);
  auto first = kvxtest::take(GetOSName());
  ASSERT_TRUE(first);
  EXPECT_EQ(second::built, 0) << "this call's string was asked of the host bound when it began";
  auto next = kvxtest::take(GetOSName());
  ASSERT_TRUE(next);
  EXPECT_EQ(second::built, 1) << "the next call asks the host bound now";
}

}  // namespace
