// The system font's name, from the Carbon framework loaded at first use.
#include <mutex>

#include "CoreServices/CoreServices.h"
#include "calls/fork.h"
#include "host/host_strings.h"
#include "host/process_state.h"
#include "host/queries.h"

std::atomic<CFBundleRef> CarbonFramework{nullptr};
std::atomic<void*> _GetSysFont{nullptr};
std::atomic<void*> _GetFontName{nullptr};

// The wrappers of the framework's two functions and the framework loader.
int32_t GetSysFont();
void GetFontName(SInt16 family, unsigned char* name);
CFBundleRef LoadFrameworkBundle(SInt16 domain, CFStringRef frameworkName);
CFBundleRef LoadFrameworkBundle(CFStringRef frameworkName);

namespace {

typedef SInt16 (*GetSysFontProc)();
typedef void (*GetFontNameProc)(SInt16 family, unsigned char* name);

// Held only to store a loaded framework, never while it loads.
std::mutex carbonLock;

// Loads the framework on first need (and again after a failed load), then looks the function up
// unless it is known; a failed look-up is stored as null and tried again next time. No lock is
// held while the framework loads: its constructor registers a fork handler, and a C library that
// holds its fork lock across the prepare handlers (glibc before 2.36) would deadlock a fork whose
// handler waited for that lock. Two threads' first calls may both load it: the first stored is
// kept and the other's bundle released (the library itself is loaded once, and never unloaded).
void* resolveCarbonFunction(std::atomic<void*>* kept, CFStringRef name) {
  if (void* function = kept->load(std::memory_order_acquire)) return function;
  CFBundleRef framework = CarbonFramework.load(std::memory_order_acquire);
  if (!framework) {
    CFBundleRef loaded = LoadFrameworkBundle(CFSTR("Carbon.framework"));
    if (!loaded) return nullptr;
    {
      std::lock_guard<std::mutex> g(carbonLock);
      framework = CarbonFramework.load(std::memory_order_relaxed);
      if (!framework) CarbonFramework.store(framework = loaded, std::memory_order_release);
    }
    if (framework != loaded) CFRelease(loaded);
  }
  void* function = CFBundleGetFunctionPointerForName(framework, name);
  if (function) kept->store(function, std::memory_order_release);
  return function;
}

}  // namespace

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "font", 100, [] { kvx::forking::takeUnlessBusy(carbonLock); }, [] { kvx::forking::giveBack(carbonLock); });
}  // namespace

CFBundleRef LoadFrameworkBundle(SInt16 domain, CFStringRef frameworkName) {
  FSRef folder;
  if (FSFindFolder(domain, kFrameworksFolderType, kCreateFolder, &folder) != noErr) return nullptr;
  CFURLRef folderURL = CFURLCreateFromFSRef(kCFAllocatorSystemDefault, &folder);
  if (!folderURL) return nullptr;

  CFBundleRef bundle = nullptr;
  CFURLRef bundleURL = CFURLCreateCopyAppendingPathComponent(kCFAllocatorSystemDefault, folderURL, frameworkName, 0);
  if (bundleURL) {
    bundle = CFBundleCreate(kCFAllocatorSystemDefault, bundleURL);
    if (bundle && !CFBundleLoadExecutable(bundle)) {
      CFRelease(bundle);
      bundle = nullptr;
    }
    CFRelease(bundleURL);
  }
  CFRelease(folderURL);
  return bundle;
}

CFBundleRef LoadFrameworkBundle(CFStringRef frameworkName) {
  return LoadFrameworkBundle(kOnAppropriateDisk, frameworkName);
}

int32_t GetSysFont() {
  auto getSysFont = reinterpret_cast<GetSysFontProc>(resolveCarbonFunction(&_GetSysFont, CFSTR("GetSysFont")));
  return getSysFont ? static_cast<int32_t>(getSysFont()) : -1;
}

void GetFontName(SInt16 family, unsigned char* name) {
  auto getFontName = reinterpret_cast<GetFontNameProc>(resolveCarbonFunction(&_GetFontName, CFSTR("GetFontName")));
  if (getFontName) getFontName(family, name);
}

REALstring GetSystemFont() {
  // Cleared first: when the framework's GetFontName cannot be reached nothing writes the buffer,
  // and its length byte of 0 gives nil instead of whatever the stack held.
  unsigned char name[256] = {};
  GetFontName(static_cast<SInt16>(GetSysFont()), name);
  return REALBuildUnicodeString(name + 1, name[0], kTagMacRoman);
}
