// Shared test fixture: a fresh plug-in process state, a fake machine, the host emulator as the
// resolver, and a check at the end that nothing obtained was left alive.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CoreFoundation/counts.h"
#include "host/host_strings.h"
#include "host/process_state.h"
#include "hostemu/hostemu.h"
#include "machine/fake/fake_machine.h"

namespace kvxtest {

// Empties every process-wide value, as when the plug-in has just been loaded.
void resetProcessState();

// The content and tag of a host string, which is given back. nullopt for nil.
struct Text {
  std::string bytes;
  uint32_t encoding = 0;
  bool tagged = false;
  bool operator==(const Text& o) const { return bytes == o.bytes && encoding == o.encoding && tagged == o.tagged; }
};
std::optional<Text> take(REALstring s);
std::string describe(const std::optional<Text>& t);

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Proves now that no CF object, registry object or host string is alive beyond those alive at
  // the start, and that nothing was released or given back that was not held.
  void expectNothingLeftAlive();
  // For a test that releases what it does not hold on purpose.
  void allowBadReleases(long n) { badReleasesBefore_ += n; }

  kvx::platform::ScopedFakeMachine fake;
  hostemu::Host& host = hostemu::host();

 private:
  long cfBefore_ = 0;
  long badReleasesBefore_ = 0;
  long cfBadBefore_ = 0;
  long badUnlocksBefore_ = 0;
  size_t stringsBefore_ = 0;
};

}  // namespace kvxtest
