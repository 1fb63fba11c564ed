/* Our "Carbon.framework": the two font functions the plug-in looks up by name. The system font is
 * family 0, as on the original platform; its name is the family fontconfig matches for
 * "system-ui", written as a length-prefixed Mac Roman name.
 *
 * Written in C and linked against the C library alone: loading it costs a host no C++ runtime
 * of its own.
 *
 * Where the name comes from:
 * - fontconfig is bound at first use. When the process has it loaded already (the host uses
 *   fonts), the name is matched in the process's current configuration, the one the host's own
 *   text uses; fontconfig builds it then if the host has not asked for it yet, as the host's
 *   first font call would. Otherwise a configuration of our own is loaded, apart from the
 *   process-wide one.
 * - The answer is kept and matched again only once fontconfig's own rescan interval has passed
 *   since the last match (never, where the configuration sets no interval); our own
 *   configuration is loaded again then if fontconfig finds its files or font folders changed.
 *
 * A font configuration can hang whoever loads it (a configuration file that is a FIFO blocks
 * its reader; one that is /dev/zero never ends and grows without limit), so the caller never
 * loads it:
 * - Binding, loading and matching run on a thread of our own, one at a time, with every signal
 *   blocked (the host's signals stay on the host's threads). The caller waits for it until the
 *   load's deadline and answers no name if it has not finished by then; a later call waits only
 *   within the same deadline, and once the load ends, the next call that needs a match starts
 *   another.
 * - Before a configuration is loaded, the files a user or the environment chooses (the file
 *   FONTCONFIG_FILE names, the user's fonts.conf) must be regular files or folders: anything
 *   else is not read at all, and there is no name until it is.
 * - One lock guards what is kept; calls from several threads are safe. A fork takes the lock,
 *   after letting a load in progress end within its deadline, so that a child finds fontconfig
 *   at rest and what is kept whole; the child starts loads of its own.
 * - The library is never unloaded (linked with -z nodelete) and keeps what it holds until the
 *   process ends; nothing is torn down at exit. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fontconfig/fontconfig.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "kvx_libraries.h"
#include "macroman/macroman.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#define EXPORT __attribute__((visibility("default")))

enum {
  kSystemFontFamily = 0,
  kMaxName = 255,
  /* How long a caller waits for a load at most. A load from fontconfig's caches takes a few
   * milliseconds; one that rebuilds them may take longer, and its name is there at the call
   * after it ends. */
  kLoadDeadlineMs = 2000,
};

/* The fontconfig calls used here, bound once per process by a loader thread. */
struct Fontconfig {
  int processHasOne; /* loaded before our first use: the host's own fontconfig */
  __typeof__(&FcConfigReference) reference;
  __typeof__(&FcConfigDestroy) destroy;
  __typeof__(&FcInitLoadConfigAndFonts) loadConfig;
  __typeof__(&FcConfigUptoDate) uptoDate;
  __typeof__(&FcConfigGetRescanInterval) rescanInterval;
  __typeof__(&FcNameParse) nameParse;
  __typeof__(&FcConfigSubstitute) substitute;
  __typeof__(&FcDefaultSubstitute) defaultSubstitute;
  __typeof__(&FcFontMatch) fontMatch;
  __typeof__(&FcPatternGetString) patternGetString;
  __typeof__(&FcPatternDestroy) patternDestroy;
};

/* Touched by the loader thread alone (loads never overlap); `matchedIn` replaced under `lock`. */
static struct Fontconfig fc;
static int fcBound;
static FcConfig* matchedIn; /* the configuration last matched in, referenced */

/* Shared between the callers and the loader, under `lock`. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t loadEnded;
static unsigned char kept[1 + kMaxName]; /* the name, length-prefixed */
static int known;                        /* `kept` holds a match's answer */
static int checks;                       /* the configuration sets a rescan interval */
static int64_t nextCheck;                /* when to match again, in coarse milliseconds */
static int loading;                      /* a loader thread is at work */
static struct timespec loadDeadline;     /* its deadline, on CLOCK_MONOTONIC */
static unsigned long loadsStarted, loadsEnded;

#define BIND(field, name) (fc.field = (__typeof__(fc.field))dlsym(library, name)) != NULL

static int bindFontconfig(void) {
  if (fcBound) return 1;
  const char kLibrary[] = KVX_SONAME_FONTCONFIG;
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  fc.processHasOne = library != NULL;
  if (!library) library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) return 0; /* asked again at the next load */
  /* The library stays loaded either way, as a linked one would. */
  fcBound = BIND(reference, "FcConfigReference") && BIND(destroy, "FcConfigDestroy") &&
            BIND(loadConfig, "FcInitLoadConfigAndFonts") && BIND(uptoDate, "FcConfigUptoDate") &&
            BIND(rescanInterval, "FcConfigGetRescanInterval") && BIND(nameParse, "FcNameParse") &&
            BIND(substitute, "FcConfigSubstitute") && BIND(defaultSubstitute, "FcDefaultSubstitute") &&
            BIND(fontMatch, "FcFontMatch") && BIND(patternGetString, "FcPatternGetString") &&
            BIND(patternDestroy, "FcPatternDestroy");
  return fcBound;
}

/* Milliseconds of the coarse monotonic clock: fine enough for an interval of seconds, and a
 * fraction of the fine clock's cost. */
static int64_t now(void) {
  struct timespec t = {0, 0};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Whether a path that exists is a regular file or a folder (a missing one is fine). */
static int readableKind(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return 1;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

static int joined(char* out, const char* first, const char* second) {
  int n = snprintf(out, PATH_MAX, "%s%s", first, second);
  return n > 0 && n < PATH_MAX;
}

/* Whether the configuration files chosen by the environment and the user may be loaded: the
 * main file as fontconfig finds it (FONTCONFIG_FILE, else fonts.conf; a relative name in the
 * folders of FONTCONFIG_PATH, then /etc/fonts), the user's fontconfig/fonts.conf (below
 * XDG_CONFIG_HOME, else ~/.config) and ~/.fonts.conf. */
static int configurationLoadable(void) {
  char path[PATH_MAX];
  const char* home = getenv("HOME");
  const char* file = getenv("FONTCONFIG_FILE");
  if (!file || !*file) file = "fonts.conf";
  if (file[0] == '/') {
    if (!readableKind(file)) return 0;
  } else if (file[0] == '~') {
    if (home && joined(path, home, file + 1) && !readableKind(path)) return 0;
  } else {
    const char* folders = getenv("FONTCONFIG_PATH");
    char list[PATH_MAX];
    int n = snprintf(list, sizeof list, "%s%s/etc/fonts", folders ? folders : "", folders && *folders ? ":" : "");
    if (n > 0 && n < (int)sizeof list) {
      for (char *save = NULL, *folder = strtok_r(list, ":", &save); folder; folder = strtok_r(NULL, ":", &save)) {
        int m = snprintf(path, sizeof path, "%s/%s", folder, file);
        if (m <= 0 || m >= (int)sizeof path || access(path, R_OK) != 0) continue;
        if (!readableKind(path)) return 0;
        break; /* the first one found is the one loaded */
      }
    }
  }
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    if (joined(path, xdg, "/fontconfig/fonts.conf") && !readableKind(path)) return 0;
  } else if (home && joined(path, home, "/.config/fontconfig/fonts.conf") && !readableKind(path)) {
    return 0;
  }
  if (home && joined(path, home, "/.fonts.conf") && !readableKind(path)) return 0;
  return 1;
}

/* A configuration kept until the process ends is never torn down; while one is built or first
 * referenced, a leak checker is told so. It would otherwise count tables that fontconfig
 * reaches only in ways the checker cannot follow as lost at exit. */
static void keptForLife(int begin) {
#if defined(__SANITIZE_ADDRESS__)
  if (begin) __lsan_disable();
  else __lsan_enable();
#else
  (void)begin;
#endif
}

/* The configuration to match in, with a reference of ours: the process's current one, or ours
 * while it is up to date, else ours loaded afresh; null when none can be had. */
static FcConfig* currentConfiguration(void) {
  if (!fc.processHasOne && matchedIn && fc.uptoDate(matchedIn)) return fc.reference(matchedIn);
  if (!configurationLoadable()) return NULL;
  keptForLife(1);
  FcConfig* config = fc.processHasOne ? fc.reference(NULL) : fc.loadConfig();
  keptForLife(0);
  return config;
}

/* The family fontconfig matches for "system-ui" in `config`, in Mac Roman, into `name`. */
static void matchSystemFont(FcConfig* config, unsigned char name[1 + kMaxName]) {
  name[0] = 0;
  FcPattern* pattern = fc.nameParse((const FcChar8*)"system-ui");
  if (!pattern) return;
  fc.substitute(config, pattern, FcMatchPattern);
  fc.defaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = fc.fontMatch(config, pattern, &result);
  FcChar8* family = NULL;
  if (match && fc.patternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
    name[0] = (unsigned char)kvxUtf8ToMacRoman((const char*)family, strlen((const char*)family), name + 1, kMaxName);
  if (match) fc.patternDestroy(match);
  fc.patternDestroy(pattern);
}

/* One load: binds fontconfig if need be, finds the configuration, matches, and hands the answer
 * to the callers. */
static void* load(void* unused) {
  (void)unused;
  unsigned char name[1 + kMaxName];
  FcConfig* config = bindFontconfig() ? currentConfiguration() : NULL;
  int interval = 0;
  if (config) {
    matchSystemFont(config, name);
    interval = fc.rescanInterval(config);
  }

  pthread_mutex_lock(&lock);
  FcConfig* before = NULL;
  if (config) {
    before = matchedIn; /* our reference to the one matched in before */
    matchedIn = config;
    memcpy(kept, name, (size_t)name[0] + 1);
    known = 1;
    checks = interval > 0;
    nextCheck = now() + (int64_t)(interval > 0 ? interval : 0) * 1000;
  } else { /* nothing to match in: no name now, and asked again at the next call */
    kept[0] = 0;
    known = 0;
  }
  loading = 0;
  ++loadsEnded;
  pthread_cond_broadcast(&loadEnded);
  pthread_mutex_unlock(&lock);
  if (before) fc.destroy(before);
  return NULL;
}

/* Starts a loader thread, under `lock`; false when no thread can be had. */
static int startLoad(void) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before); /* the new thread starts with every signal blocked */
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, load, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &before, NULL);
  pthread_attr_destroy(&attributes);
  if (!started) return 0;
  loading = 1;
  ++loadsStarted;
  clock_gettime(CLOCK_MONOTONIC, &loadDeadline);
  loadDeadline.tv_sec += kLoadDeadlineMs / 1000;
  loadDeadline.tv_nsec += (long)(kLoadDeadlineMs % 1000) * 1000000L;
  if (loadDeadline.tv_nsec >= 1000000000L) {
    loadDeadline.tv_sec += 1;
    loadDeadline.tv_nsec -= 1000000000L;
  }
  return 1;
}

/* Waits, under `lock`, for the load in progress to end, until its deadline; whether it ended. */
static int awaitLoad(void) {
  const unsigned long awaited = loadsStarted;
  while (loadsEnded < awaited)
    if (pthread_cond_timedwait(&loadEnded, &lock, &loadDeadline) == ETIMEDOUT) return loadsEnded >= awaited;
  return 1;
}

/* Writes the system font's name into a 256-byte buffer: the length in byte 0, the name after it. */
static void writeSystemFontName(unsigned char* buffer) {
  pthread_mutex_lock(&lock);
  int fresh = known && !(checks && now() >= nextCheck);
  if (!fresh) fresh = (loading || startLoad()) && awaitLoad() && known;
  if (fresh) memcpy(buffer, kept, (size_t)kept[0] + 1);
  else buffer[0] = 0;
  pthread_mutex_unlock(&lock);
}

/* Fork: the lock is taken before, once a load in progress has ended or outlived its deadline,
 * and given back in parent and child. The child has no loader thread: a load the parent still
 * runs is not the child's, and the child's waiters of the parent are gone, so the condition is
 * made anew. */
static void beforeFork(void) {
  pthread_mutex_lock(&lock);
  if (loading) awaitLoad();
}

static void afterForkInParent(void) { pthread_mutex_unlock(&lock); }

static void makeCondition(void) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&loadEnded, &attributes);
  pthread_condattr_destroy(&attributes);
}

static void afterForkInChild(void) {
  if (loading) {
    loading = 0;
    loadsEnded = loadsStarted;
  }
  makeCondition();
  pthread_mutex_unlock(&lock);
}

__attribute__((constructor)) static void atLoad(void) {
  makeCondition();
  pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
}

EXPORT short GetSysFont(void) { return kSystemFontFamily; }

/* Writes the family's name into a 256-byte buffer: the length in byte 0, the name after it.
 * Families other than the system font have no name here (length 0). */
EXPORT void GetFontName(short family, unsigned char* name) {
  if (!name) return;
  if (family != kSystemFontFamily) {
    name[0] = 0;
    return;
  }
  writeSystemFontName(name);
}
