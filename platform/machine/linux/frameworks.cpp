// The Frameworks folder shipped with the bundle: <bundle>/Contents/Frameworks, found from the
// location of the plug-in's own shared object (<bundle>/Contents/Linux/<name>.so). Code that is
// not inside such a bundle (a test program, say) has no Frameworks folder.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "machine/linux/linux_machine.h"

namespace kvx::platform {
namespace {

constexpr int16_t kOnAppropriateDisk = -32767;

void anchor() {}

std::string_view parent(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

// The folder ships with the bundle; it is never created (the plug-in writes nothing), so the
// create request changes nothing here.
std::optional<std::string> LinuxMachine::frameworksFolder(int16_t domain, bool) {
  if (domain != kOnAppropriateDisk) return std::nullopt;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr), &std::free);
  if (!resolved) return std::nullopt;

  std::string_view linuxDir = parent(resolved.get());
  std::string_view contents = parent(linuxDir);
  if (lastComponent(linuxDir) != "Linux" || lastComponent(contents) != "Contents") return std::nullopt;
  std::string folder = std::string(contents) + "/Frameworks";
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

}  // namespace kvx::platform
