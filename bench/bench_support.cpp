/*
 * Starts a plug-in bundle inside the host emulator and lets a program call its methods and measure
 * them. loadMethods passes the plug-in a resolver that swaps three string services for wrappers;
 * each wrapper raises a per-thread depth while the real service runs, and insideHost reads that
 * depth. So a caller can tell work done in the host from work done in the plug-in. The rows that
 * loadMethods returns are what call takes, so loading comes first.
 */
#include "bench/bench_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace bench {
namespace {

// A depth and not a flag: when one marked section runs inside another, leaving the inner one goes
// from 2 to 1 and the thread still counts as inside.
thread_local int hostDepth = 0;

struct InsideHost {
  InsideHost() { ++hostDepth; }
  ~InsideHost() { --hostDepth; }
};

// Null until resolve hands out the matching wrapper, which it does only after storing the real
// entry here.
REALBuildStringProc hostBuild = nullptr;
REALSetStringEncodingProc hostSetEncoding = nullptr;
REALUnlockStringProc hostUnlock = nullptr;

REALstring buildString(const void* bytes, int32_t length) {
  InsideHost inside;
  return hostBuild(bytes, length);
}
void setStringEncoding(REALstring s, uint32_t encoding) {
  InsideHost inside;
  hostSetEncoding(s, encoding);
}
void unlockString(REALstring s) {
  InsideHost inside;
  hostUnlock(s);
}

// The emulator's resolver, with the string services wrapped.
void* resolve(const char* name) {
  void* entry = hostemu::Host::resolve(name);
  // A service the emulator lacks stays null for the plug-in too, instead of becoming a wrapper
  // around nothing.
  if (!entry || !name) return entry;
  std::string_view n(name);
  if (n == "REALBuildString") {
    hostBuild = reinterpret_cast<REALBuildStringProc>(entry);
    return reinterpret_cast<void*>(&buildString);
  }
  if (n == "REALSetStringEncoding") {
    hostSetEncoding = reinterpret_cast<REALSetStringEncodingProc>(entry);
    return reinterpret_cast<void*>(&setStringEncoding);
  }
  if (n == "REALUnlockString") {
    hostUnlock = reinterpret_cast<REALUnlockStringProc>(entry);
    return reinterpret_cast<void*>(&unlockString);
  }
  return entry;
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::exit(1);
}

}  // namespace

bool insideHost() { return hostDepth > 0; }

REALstring hostString(const char* bytes, size_t length) {
  InsideHost inside;
  return hostemu::host().makeString(std::string(bytes, length), 0);
}

void release(REALstring s) {
  InsideHost inside;
  hostemu::host().unlock(s);
}

std::vector<Method> loadMethods(const std::string& bundle) {
  std::string error;
  // Initialised on the first call only, and held until the process exits.
  static std::unique_ptr<hostemu::Plugin> plugin = hostemu::Plugin::load(bundle, error);
  if (!plugin) fail(error);
  // Started with our resolver: the emulator's loader has the code loaded, and dlopen finds it.
  void* code = dlopen(hostemu::codePath(bundle).c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto entry = code ? reinterpret_cast<REALPluginMainProc>(dlsym(code, "REALPluginMain")) : nullptr;
  if (!entry) fail("no REALPluginMain in " + bundle);
  entry(&resolve);
  if (hostemu::host().modules.empty()) fail("the plug-in registered no module");
  const REALmoduleDefinition* module = hostemu::host().modules.front();
  std::vector<Method> methods;
  for (REALword i = 0; i < module->methodCount; ++i)
    methods.push_back({&module->methods[i], hostemu::parseDeclaration(module->methods[i].declaration)});
  // Drops what start-up recorded, so the first call begins with an empty record.
  hostemu::host().events.clear();
  return methods;
}

hostemu::Answer call(const Method& method) {
  hostemu::Answer a = hostemu::call(*method.row, method.declaration);
  hostemu::host().events.clear();  // the host's record of the call, so the host side does not grow
  return a;
}

long statusKiB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  // Stays -1 when no line starts with the field.
  long kib = -1;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, field, length) == 0) kib = std::strtol(line + length, nullptr, 10);
  std::fclose(status);
  return kib;
}

long residentKiB() { return statusKiB("VmRSS:"); }

}  // namespace bench
