// Loading the built bundle through the host emulator for the benchmark and the soak program.
#pragma once

#include <string>
#include <vector>

#include "hostemu/hostemu.h"

namespace bench {

struct Method {
  const REALmethodDefinition* row;
  hostemu::Declaration declaration;
  // The name as the host sees it, told apart for the one method that takes arguments.
  std::string name() const { return declaration.name + (declaration.parameters.empty() ? "" : "(3 arguments)"); }
};

// Loads the bundle, starts it and returns its module's methods in table order; on failure prints
// why and exits. The host's string services are reached through wrappers that mark the calling
// thread as being inside the host (see insideHost).
std::vector<Method> loadMethods(const std::string& bundle);

// Whether the calling thread is inside one of the host's string services just now.
bool insideHost();

// A host string made by the host, and given back, inside the host.
REALstring hostString(const char* bytes, size_t length);
void release(REALstring s);

// Calls a method through its row as the host does, and clears the host's record of the call.
hostemu::Answer call(const Method& method);

// A figure in KiB of /proc/self/status, by its field ("RssAnon:"); -1 when it cannot be read.
long statusKiB(const char* field);

// The process's resident memory (VmRSS) in KiB.
long residentKiB();

}  // namespace bench
