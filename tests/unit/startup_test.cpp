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
void registerModule(REALmoduleDefinition*) { ++registered; }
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

TEST_F(Startup, StartedAgainItRegistersWithTheNewHostAndUsesItsEntryPoints) {
  second::registered = second::built = second::asked = 0;
  REALPluginMain(&hostemu::Host::resolve);
  ASSERT_EQ(host.modules.size(), 1u);
  auto first = kvxtest::take(GetOSName());  // the first host's builder is now kept
  ASSERT_TRUE(first);
  REALPluginMain(&second::resolve);
  EXPECT_EQ(host.modules.size(), 1u) << "the first host gets nothing more";
  EXPECT_EQ(second::registered, 1);
  EXPECT_EQ(gResolver, &second::resolve);
  auto again = kvxtest::take(GetOSName());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes, "Mac OS X");
  EXPECT_EQ(second::built, 1) << "built by the host that started the plug-in last";
}

// A resolver that, while it is asked, sees the plug-in started by another host: its answer is
// used for this call only and not kept past the new start.
void* resolverOvertaken(const char* name) {
  void* entry = hostemu::Host::resolve(name);
  if (std::string(name) == "REALBuildString") kvx::hoststrings::bindTo(&second::resolve);
  return entry;
}

TEST_F(Startup, AnEntryPointOfAHostNoLongerBoundIsNotKept) {
  second::registered = second::built = second::asked = 0;
  kvx::hoststrings::bindTo(&resolverOvertaken);
  auto first = kvxtest::take(GetOSName());
  ASSERT_TRUE(first);
  EXPECT_EQ(second::built, 0) << "this call's string was asked of the host bound when it began";
  auto next = kvxtest::take(GetOSName());
  ASSERT_TRUE(next);
  EXPECT_EQ(second::built, 1) << "the next call asks the host bound now";
}

}  // namespace
