// Every method of the module on this machine's real answers, called as the host calls them:
// nothing obtained may outlive a call, whatever the machine answers.
#include "IOKit/counts.h"
#include "unit/support.h"

extern "C" void REALPluginMain(REALResolver resolver);

namespace {

TEST(AllMethodsOnThisMachine, NothingIsLeftAliveByAnyMethod) {
  kvxtest::resetProcessState();
  kvx::platform::setMachine(nullptr);  // the running Linux machine
  hostemu::Host& host = hostemu::host();
  host.clearRecord();
  REALPluginMain(&hostemu::Host::resolve);
  ASSERT_EQ(host.modules.size(), 1u);
  const REALmoduleDefinition* m = host.modules[0];

  long cf = kvx::cf::liveTotal(), registry = kvx::iokit::liveTotal();
  size_t strings = host.liveStrings();
  for (int round = 0; round < 2; ++round) {  // the second round answers from what the first kept
    for (REALword i = 0; i < m->methodCount; ++i) {
      hostemu::call(m->methods[i]);
      // Only the Carbon framework, kept by design once loaded, may stay.
      long kept = CarbonFramework ? 1 : 0;
      EXPECT_EQ(kvx::cf::liveTotal(), cf + kept) << m->methods[i].declaration;
      EXPECT_EQ(kvx::iokit::liveTotal(), registry) << m->methods[i].declaration;
      EXPECT_EQ(host.liveStrings(), strings) << m->methods[i].declaration;
    }
  }
  kvxtest::resetProcessState();
  EXPECT_EQ(kvx::cf::liveTotal(), cf);
}

}  // namespace
