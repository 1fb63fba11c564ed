// Shared by the fuzz targets: one host emulator and one fake machine per process, a fresh
// plug-in state for every input, and a hard stop when an input leaves anything alive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/REALplugin.h"
#include "machine/fake/fake_machine.h"

namespace kvxfuzz {

// Binds the plug-in to the host emulator (once per process) and empties the process-wide values
// the queries fill on first use. Call at the start of every input.
void beginInput();

// Installs `machine` for the rest of the input (and for later inputs, until replaced).
void useMachine(kvx::platform::FakeMachine& machine);

// Counts of live CF objects, registry objects and host strings.
struct Live {
  long cf = 0;
  long registry = 0;
  size_t strings = 0;
};
Live live();
// Aborts, naming what was left alive, when anything is alive beyond `before`.
void requireNothingLeftSince(const Live& before, const char* where);

// Stops the process with a message: the fuzzer records the input as a crash.
[[noreturn]] void fail(const char* where, const std::string& what);

// The content, tag and tagging of a host string, which is given back. nullopt for nil.
struct Text {
  std::string bytes;
  uint32_t encoding = 0;
  bool tagged = false;
};
std::optional<Text> take(REALstring s);

}  // namespace kvxfuzz
