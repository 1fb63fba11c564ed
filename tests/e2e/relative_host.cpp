// A host that loads the bundle by a path relative to its working folder and then changes folder:
//   relative_host FOLDER PLUGIN MOVE_TO
// enters FOLDER, loads PLUGIN (relative to it), enters MOVE_TO and asks SystemFont. Prints the
// answer ("nil", or the bytes in hex), whether any mapped file lies below MOVE_TO, and how many
// host strings are left alive; exits 2 when it cannot run.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "hostemu/hostemu.h"

int main(int argc, char** argv) {
  if (argc != 4 || ::chdir(argv[1]) != 0) return 2;
  std::string error;
  auto plugin = hostemu::Plugin::load(argv[2], error);
  if (!plugin) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  plugin->start();
  if (hostemu::host().modules.empty() || ::chdir(argv[3]) != 0) return 2;
  char here[4096];
  if (!::getcwd(here, sizeof here)) return 2;

  const REALmoduleDefinition* module = hostemu::host().modules.front();
  for (REALword i = 0; i < module->methodCount; ++i) {
    const REALmethodDefinition& row = module->methods[i];
    if (hostemu::parseDeclaration(row.declaration).name != "SystemFont") continue;
    hostemu::Answer a = hostemu::call(row);
    if (a.isNil) {
      std::printf("answer nil\n");
    } else {
      std::printf("answer");
      for (unsigned char c : a.bytes) std::printf(" %02x", c);
      std::printf("\n");
    }
  }
  std::ifstream maps("/proc/self/maps");
  bool planted = false;
  for (std::string line; std::getline(maps, line);)
    if (line.find(std::string(here) + "/") != std::string::npos) planted = true;
  std::printf("planted %s\nlive %zu\n", planted ? "loaded" : "never", hostemu::host().liveStrings());
  return 0;
}
