// Our "Carbon.framework": the two font functions the plug-in looks up by name. The system font is
// family 0, as on the original platform; its name is the family fontconfig matches for
// "system-ui", written as a length-prefixed Mac Roman name.
//
// Where the name comes from:
// - fontconfig is bound at first use. When the process has it loaded already (the host uses
//   fonts), the name is matched in the process's current configuration, the one the host's own
//   text uses; fontconfig builds it then if the host has not asked for it yet, as the host's
//   first font call would. Otherwise a configuration of our own is loaded, apart from the
//   process-wide one.
// - The answer is kept and matched again only once fontconfig's own rescan interval has passed
//   since the last match (never, where the configuration sets no interval); our own
//   configuration is loaded again then if fontconfig finds its files or font folders changed.
// - One lock guards what is kept, so calls from several threads are safe; a configuration is
//   held by a reference while in use, so the host replacing its current one cannot free it
//   under us.
// - The library is never unloaded (linked with -z nodelete) and keeps what it holds until the
//   process ends; nothing is torn down at exit.
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <iconv.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "kvx_libraries.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr short kSystemFontFamily = 0;
constexpr size_t kMaxName = 255;

// The fontconfig calls used here, bound once per process.
struct Fontconfig {
  bool processHasOne = false;  // loaded before our first use: the host's own fontconfig
  decltype(&FcConfigReference) reference = nullptr;
  decltype(&FcConfigDestroy) destroy = nullptr;
  decltype(&FcInitLoadConfigAndFonts) loadConfig = nullptr;
  decltype(&FcConfigUptoDate) uptoDate = nullptr;
  decltype(&FcConfigGetRescanInterval) rescanInterval = nullptr;
  decltype(&FcNameParse) nameParse = nullptr;
  decltype(&FcConfigSubstitute) substitute = nullptr;
  decltype(&FcDefaultSubstitute) defaultSubstitute = nullptr;
  decltype(&FcFontMatch) fontMatch = nullptr;
  decltype(&FcPatternGetString) patternGetString = nullptr;
  decltype(&FcPatternDestroy) patternDestroy = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

const Fontconfig* fontconfig() {
  static const Fontconfig* const bound = [] {
    static Fontconfig fc;
    const char* const kLibrary = kvx::libraries::kFontconfig;
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    fc.processHasOne = library != nullptr;
    if (!library) library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) return static_cast<const Fontconfig*>(nullptr);
    bool all = bind(library, "FcConfigReference", fc.reference) && bind(library, "FcConfigDestroy", fc.destroy) &&
               bind(library, "FcInitLoadConfigAndFonts", fc.loadConfig) &&
               bind(library, "FcConfigUptoDate", fc.uptoDate) &&
               bind(library, "FcConfigGetRescanInterval", fc.rescanInterval) &&
               bind(library, "FcNameParse", fc.nameParse) && bind(library, "FcConfigSubstitute", fc.substitute) &&
               bind(library, "FcDefaultSubstitute", fc.defaultSubstitute) &&
               bind(library, "FcFontMatch", fc.fontMatch) && bind(library, "FcPatternGetString", fc.patternGetString) &&
               bind(library, "FcPatternDestroy", fc.patternDestroy);
    return all ? static_cast<const Fontconfig*>(&fc) : nullptr;  // the library stays loaded either way, as a linked one would
  }();
  return bound;
}

std::string matchSystemFont(const Fontconfig& fc, FcConfig* config) {
  std::string family;
  FcPattern* pattern = fc.nameParse(reinterpret_cast<const FcChar8*>("system-ui"));
  if (!pattern) return family;
  fc.substitute(config, pattern, FcMatchPattern);
  fc.defaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc.fontMatch(config, pattern, &result);
  FcChar8* name = nullptr;
  if (match && fc.patternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
    family = reinterpret_cast<const char*>(name);
  if (match) fc.patternDestroy(match);
  fc.patternDestroy(pattern);
  return family;
}

// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte, so it is skipped alone).
size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// UTF-8 to Mac Roman, one character at a time; a character Mac Roman lacks becomes '?'.
// At most kMaxName bytes are produced.
std::string toMacRoman(const std::string& utf8) {
  std::string out;
  iconv_t cd = iconv_open("MACINTOSH", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return out;
  size_t at = 0;
  while (at < utf8.size() && out.size() < kMaxName) {
    size_t length = std::min(sequenceLength(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
    char in[4], converted[8];
    std::memcpy(in, utf8.data() + at, length);
    char* inPtr = in;
    char* outPtr = converted;
    size_t inLeft = length, outLeft = sizeof converted;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) {
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      out += '?';
    } else {
      out.append(converted, static_cast<size_t>(outPtr - converted));
    }
    at += length;
  }
  iconv_close(cd);
  if (out.size() > kMaxName) out.resize(kMaxName);
  return out;
}

// A configuration is kept until the process ends, never torn down. While one is built or first
// referenced, a leak checker is told so; it would otherwise count tables that fontconfig reaches
// only in ways the checker cannot follow as lost at exit.
struct KeptForLife {
#if defined(__SANITIZE_ADDRESS__)
  KeptForLife() { __lsan_disable(); }
  ~KeptForLife() { __lsan_enable(); }
#endif
};

// The system font's name, kept between calls.
class SystemFontName {
 public:
  // Writes the name into a 256-byte buffer: the length in byte 0, the name after it.
  void write(unsigned char* buffer) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!known_ || (checks_ && now() >= nextCheck_)) refresh();
    buffer[0] = static_cast<unsigned char>(name_.size());
    std::memcpy(buffer + 1, name_.data(), name_.size());
  }

 private:
  // Milliseconds of the coarse monotonic clock: fine enough for an interval of seconds, and a
  // fraction of the fine clock's cost.
  static int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
  }

  // The configuration to match in, with a reference of ours: the process's current one, or our
  // own one while it is up to date, else our own one loaded afresh.
  FcConfig* currentConfiguration(const Fontconfig& fc) {
    [[maybe_unused]] KeptForLife kept;
    if (fc.processHasOne) return fc.reference(nullptr);
    if (config_ && fc.uptoDate(config_)) return fc.reference(config_);
    return fc.loadConfig();
  }

  void refresh() {
    const Fontconfig* fc = fontconfig();
    FcConfig* config = fc ? currentConfiguration(*fc) : nullptr;
    if (!config) {  // nothing to match in: no name now, and asked again at the next call
      name_.clear();
      known_ = false;
      return;
    }
    std::string name;
    try {
      name = toMacRoman(matchSystemFont(*fc, config));
    } catch (...) {
      fc->destroy(config);
      throw;
    }
    name_ = std::move(name);
    if (config_) fc->destroy(config_);  // our reference to the one matched in before
    config_ = config;
    known_ = true;
    int interval = fc->rescanInterval(config);
    checks_ = interval > 0;
    nextCheck_ = now() + int64_t{std::max(interval, 0)} * 1000;
  }

  std::mutex lock_;
  FcConfig* config_ = nullptr;  // the configuration last matched in, referenced
  std::string name_;            // Mac Roman, at most kMaxName bytes
  bool known_ = false;
  bool checks_ = false;
  int64_t nextCheck_ = 0;
};

SystemFontName& systemFontName() {
  static SystemFontName* const kept = new SystemFontName;  // never destroyed: nothing runs at exit
  return *kept;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) short GetSysFont() { return kSystemFontFamily; }

// Writes the family's name into a 256-byte buffer: the length in byte 0, the name after it.
// Families other than the system font have no name here (length 0).
extern "C" __attribute__((visibility("default"))) void GetFontName(short family, unsigned char* name) {
  if (!name) return;
  if (family != kSystemFontFamily) {
    name[0] = 0;
    return;
  }
  try {
    systemFontName().write(name);
  } catch (...) {  // memory exhausted: no name rather than an exception into the caller
    name[0] = 0;
  }
}
