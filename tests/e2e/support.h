// Helpers for tests that load the built bundle as the host does.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "hostemu/hostemu.h"

namespace e2e {

// Output and exit status of a command.
struct Run {
  std::string out;
  int status = -1;
};
Run run(const std::string& command);

// Loads the bundle and starts it with the host emulator (once per process); the registered
// module, or null.
const REALmoduleDefinition* startedModule();
// The row of a method by name, or null.
const REALmethodDefinition* row(const std::string& name);
// Calls a method by name through its row.
hostemu::Answer answer(const std::string& name);

}  // namespace e2e
