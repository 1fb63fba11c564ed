// Start-up in this process, where the plug-in's own values can be seen.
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

}  // namespace
