/*
 * Gives each fuzz input a fresh starting state and stops the process when the input changes the
 * number of live objects. A target resets the state, installs its machine, takes a snapshot of the
 * counts, runs the code, and compares against the snapshot. Host strings count as live until they
 * are taken, so results must be taken before the comparison.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "CoreFoundation/counts.h"
#include "IOKit/counts.h"
#include "host/process_state.h"
#include "hostemu/hostemu.h"

namespace kvxfuzz {

void beginInput() {
  static const bool bound = [] {
    gResolver = &hostemu::Host::resolve;
    return true;
  }();
  (void)bound;
  // The host keeps a record of every call; it would grow without bound over a fuzzing run.
  hostemu::host().clearRecord();
  // Values kept from the previous input's machine would make a result depend on the order of
  // inputs, and a crash could not be reproduced from its input alone.
  VersionInited = 0;
  VersionMajor = VersionMinor = VersionBugFix = 0;
  gMoreCSSystemVersion = 0;
}

// Passes on the address, so the machine must outlive every query made while it is installed.
void useMachine(kvx::platform::FakeMachine& machine) { kvx::platform::setMachine(&machine); }

Live live() { return Live{kvx::cf::liveTotal(), kvx::iokit::liveTotal(), hostemu::host().liveStrings()}; }

void requireNothingLeftSince(const Live& before, const char* where) {
  Live now = live();
  // Tests for equality, so a count that fell, as after one release too many, stops the run as
  // well.
  if (now.cf == before.cf && now.registry == before.registry && now.strings == before.strings) return;
  std::string what;
  for (int k = 0; k < static_cast<int>(kvx::cf::Kind::KindCount); ++k) {
    auto kind = static_cast<kvx::cf::Kind>(k);
    // Lists what is alive now per kind, including objects that were already in `before`; the
    // totals that follow show the change.
    if (long n = kvx::cf::liveCount(kind)) what += std::to_string(n) + " CF " + kvx::cf::kindName(kind) + "; ";
  }
  for (int k = 0; k < static_cast<int>(kvx::iokit::Kind::KindCount); ++k) {
    auto kind = static_cast<kvx::iokit::Kind>(k);
    if (long n = kvx::iokit::liveCount(kind))
      what += std::to_string(n) + " registry " + kvx::iokit::kindName(kind) + "; ";
  }
  what += "CF " + std::to_string(before.cf) + " -> " + std::to_string(now.cf) + ", registry " +
          std::to_string(before.registry) + " -> " + std::to_string(now.registry) + ", host strings " +
          std::to_string(before.strings) + " -> " + std::to_string(now.strings);
  fail(where, "left alive: " + what);
}

void fail(const char* where, const std::string& what) {
  std::fprintf(stderr, "\n*** %s: %s\n", where, what.c_str());
  std::abort();
}

std::optional<Text> take(REALstring s) {
  if (!s) return std::nullopt;
  // Everything is read before the string is given back on the next line; the caller must not use
  // `s` afterwards.
  Text t{hostemu::Host::bytes(s), hostemu::Host::encoding(s), hostemu::Host::tagged(s)};
  hostemu::host().unlock(s);
  return t;
}

}  // namespace kvxfuzz
