// The Frameworks folder shipped with the bundle: <bundle>/Contents/Frameworks, found from the
// location of the plug-in's own shared object (<bundle>/Contents/Linux/<name>.so). Code that is
// not inside such a bundle (a test program, say) has no Frameworks folder.
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "machine/linux/linux_machine.h"

namespace kvx::platform {
namespace {

constexpr int16_t kOnAppropriateDisk = -32767;

void anchor() {}

// The path of the image this code was loaded from, made absolute while it is being loaded: a
// host may load it by a path relative to its working folder and change folder afterwards, and
// the image's folder must not move with it. Empty when it could not be settled (a relative path
// while the working folder was unknown). Written once, before any call can read it.
char imagePath[PATH_MAX];

__attribute__((constructor)) void settleImagePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&anchor), &info) || !info.dli_fname || !info.dli_fname[0]) return;
  const size_t length = std::strlen(info.dli_fname);
  if (info.dli_fname[0] == '/') {
    if (length < sizeof imagePath) std::memcpy(imagePath, info.dli_fname, length + 1);
    return;
  }
  char folder[PATH_MAX];
  if (!::getcwd(folder, sizeof folder)) return;
  const size_t folderLength = std::strlen(folder);
  if (folderLength + 1 + length >= sizeof imagePath) return;
  std::memcpy(imagePath, folder, folderLength);
  imagePath[folderLength] = '/';
  std::memcpy(imagePath + folderLength + 1, info.dli_fname, length + 1);
}

std::string_view parent(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view lastComponent(std::string_view path) { return path.substr(path.find_last_of('/') + 1); }

}  // namespace

// The folder ships with the bundle; it is never created (the plug-in writes nothing), so the
// create request changes nothing here.
std::optional<std::string> LinuxMachine::frameworksFolder(int16_t domain, bool) {
  if (domain != kOnAppropriateDisk || !imagePath[0]) return std::nullopt;
  // Links are resolved here, from an absolute path: the working folder plays no part.
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(imagePath, nullptr), &std::free);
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
