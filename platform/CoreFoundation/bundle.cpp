// Bundles: a folder holding a shared library, loaded with dlopen and searched with dlsym.
// The executable of a bundle folder "<dir>/Name.ext" is "<dir>/Name.ext/Contents/Linux/Name.so"
// (the layout of our plug-in bundle), else "<dir>/Name.ext/Name" (the layout of a framework,
// as "Carbon.framework/Carbon").
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>

#include "CoreFoundation/object.h"

using kvx::cf::as;
using kvx::cf::Kind;

namespace kvx::cf {
namespace {
std::atomic<long> lookups{0};  // a counter, not a record: nothing grows
}
// The number of function look-ups made so far; tests read it.
long bundleFunctionLookups() { return lookups; }
}  // namespace kvx::cf

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string executableOf(const std::string& folder) {
  std::string name = folder.substr(folder.find_last_of('/') + 1);
  std::string stem = name.substr(0, name.find('.'));
  if (stem.empty()) return {};
  std::string inContents = folder + "/Contents/Linux/" + stem + ".so";
  if (isFile(inContents)) return inContents;
  std::string framework = folder + "/" + stem;
  if (isFile(framework)) return framework;
  return {};
}

}  // namespace

__CFBundle::~__CFBundle() {
  if (handle) dlclose(handle);
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  const auto* url = as<__CFURL>(bundleURL, Kind::URL);
  if (!url || url->path.empty()) return nullptr;
  std::string path = url->path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (!isDirectory(path)) return nullptr;
  auto* bundle = kvx::cf::create<__CFBundle>();
  if (!bundle) return nullptr;
  bundle->path = std::move(path);
  return bundle;
}

Boolean CFBundleLoadExecutable(CFBundleRef bundle) {
  auto* b = const_cast<__CFBundle*>(as<__CFBundle>(bundle, Kind::Bundle));
  if (!b) return false;
  if (b->handle) return true;
  std::string executable = executableOf(b->path);
  if (executable.empty()) return false;
  b->handle = dlopen(executable.c_str(), RTLD_NOW | RTLD_LOCAL);
  return b->handle != nullptr;
}

void* CFBundleGetFunctionPointerForName(CFBundleRef bundle, CFStringRef functionName) {
  ++kvx::cf::lookups;
  const auto* b = as<__CFBundle>(bundle, Kind::Bundle);
  std::string name;
  if (!b || !b->handle || !kvx::cf::stringValue(functionName, name) || name.empty()) return nullptr;
  return dlsym(b->handle, name.c_str());
}
