/* Our "Carbon.framework": the two font functions the plug-in looks up by name. The system font is
 * family 0, as on the original platform; its name is the family fontconfig matches for
 * "system-ui", written as a length-prefixed Mac Roman name.
 *
 * Written in C and linked against the C library alone: loading it costs a host no C++ runtime
 * of its own, and no fontconfig either.
 *
 * Where the name comes from: fontconfig is asked by the font helper, FontMatch beside this
 * library (carbon/font_match.c), in a process of its own, for the configuration the environment
 * gives. A font configuration can block whoever loads it (a FIFO), read without end (/dev/zero),
 * crash it under a memory limit, or make it write its caches; all of that happens to the helper,
 * which is killed at the load's deadline, and none of it to the host. The host pays a pipe and a
 * short-lived child per load, and keeps none of fontconfig's memory.
 *
 * - A load runs on a thread of our own, one at a time, with every signal blocked: it starts the
 *   helper and reads its reply (carbon/font_spawn.c). The first caller waits for it until the
 *   deadline and answers no name if it has not ended by then; so do callers beside it.
 * - The answer is kept and asked for again once fontconfig's rescan interval has passed (never,
 *   where the configuration sets none). Then the kept name is answered at once and the load runs
 *   behind it; a load that fails keeps the name there was, as fontconfig keeps its configuration
 *   when a reload fails.
 * - A load that failed is not tried again for a while (as long as it took, doubled for each
 *   failure in a row, at most 30 s), and after one that outlived its deadline no caller waits for
 *   a load until one succeeds: a hostile configuration costs each caller nothing, and the helper
 *   runs at most half the time.
 * - One lock guards what is kept, held only to copy it in or out; calls from several threads are
 *   safe. A fork takes it (and the helper run's own, carbon/font_spawn.c) and gives it back in
 *   parent and child; the child has no loader thread, and starts loads of its own.
 * - The library is never unloaded (linked with -z nodelete). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "carbon/font_spawn.h"

#define EXPORT __attribute__((visibility("default")))

enum {
  kSystemFontFamily = 0,
  kMaxName = 255,
  /* How long a caller waits for a load at most, and how long its helper may run. A load from
   * fontconfig's caches takes a few milliseconds, one that scans a few stale folders in memory
   * some more; a scan that takes longer (a large collection whose caches were never built) is
   * stopped here, and the name comes once the system's caches are built (fc-cache). */
  kLoadDeadlineMs = 2000,
  kMaxPauseMs = 30000,
  kLoaderStack = 256 * 1024,
};

/* The helper beside this library, settled when it is loaded. */
static char helperPath[PATH_MAX];

/* Shared between the callers and the loader, under `lock`. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t loadEnded;
static unsigned char kept[1 + kMaxName]; /* the name, length-prefixed */
static int known;                        /* `kept` holds a load's answer */
static int checks;                       /* the configuration sets a rescan interval */
static int64_t nextCheck;                /* when to ask again, in coarse milliseconds */
static int loading;                      /* a loader thread is at work (until its helper is reaped) */
static int waitForLoads = 1;             /* no load has outlived its deadline since the last answer */
static int failures;                     /* loads failed in a row */
static int64_t retryAt;                  /* no load starts before this */
static struct timespec loadDeadline;     /* the load's deadline, on CLOCK_MONOTONIC */
static unsigned long loadsStarted, loadsEnded;

/* Milliseconds of the coarse monotonic clock: fine enough for intervals of seconds. */
static int64_t now(void) {
  struct timespec t = {0, 0};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

static void* load(void* unused) {
  (void)unused;
  pthread_setname_np(pthread_self(), "kvx-font-load"); /* for whoever looks at the host's threads */
  pthread_mutex_lock(&lock);
  const struct timespec deadline = loadDeadline;
  pthread_mutex_unlock(&lock);
  const int64_t start = now();
  struct KvxFontReply reply;
  enum KvxHelperOutcome outcome = helperPath[0] ? kvxRunFontHelper(helperPath, &deadline, &reply) : kvxHelperFailed;
  const int answered = outcome == kvxHelperAnswered && reply.matched;

  pthread_mutex_lock(&lock);
  const int64_t end = now();
  if (answered) {
    memcpy(kept, reply.name, (size_t)reply.name[0] + 1);
    known = 1;
    checks = reply.interval > 0;
    nextCheck = end + (int64_t)(reply.interval > 0 ? reply.interval : 0) * 1000;
    failures = 0;
    retryAt = 0;
    waitForLoads = 1;
  } else { /* the name there was, if any, stays */
    int64_t pause = end - start > 0 ? end - start : 1;
    for (int i = 1; i < failures + 1 && pause < kMaxPauseMs; ++i) pause *= 2;
    ++failures;
    retryAt = end + (pause < kMaxPauseMs ? pause : kMaxPauseMs);
    if (outcome == kvxHelperTimedOut) waitForLoads = 0;
  }
  ++loadsEnded; /* the callers go on with the answer */
  pthread_cond_broadcast(&loadEnded);
  pthread_mutex_unlock(&lock);
  /* The helper is reaped behind the answer; the next load starts only after it, so that helper
   * runs never overlap. */
  kvxReapFontHelper();
  pthread_mutex_lock(&lock);
  loading = 0;
  pthread_mutex_unlock(&lock);
  return NULL;
}

/* Starts a loader thread, under `lock`; false when no thread can be had. */
static int startLoad(void) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return 0;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kLoaderStack);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before); /* the new thread starts with every signal blocked */
  clock_gettime(CLOCK_MONOTONIC, &loadDeadline);
  loadDeadline.tv_sec += kLoadDeadlineMs / 1000;
  loadDeadline.tv_nsec += (long)(kLoadDeadlineMs % 1000) * 1000000L;
  if (loadDeadline.tv_nsec >= 1000000000L) {
    loadDeadline.tv_sec += 1;
    loadDeadline.tv_nsec -= 1000000000L;
  }
  pthread_t thread;
  int started = pthread_create(&thread, &attributes, load, NULL) == 0;
  pthread_sigmask(SIG_SETMASK, &before, NULL);
  pthread_attr_destroy(&attributes);
  if (!started) return 0;
  loading = 1;
  ++loadsStarted;
  return 1;
}

/* Waits, under `lock`, for the load in progress to end, until its deadline. */
static void awaitLoad(void) {
  const unsigned long awaited = loadsStarted;
  while (loadsEnded < awaited)
    if (pthread_cond_timedwait(&loadEnded, &lock, &loadDeadline) == ETIMEDOUT) return;
}

/* Writes the system font's name into a 256-byte buffer: the length in byte 0, the name after it. */
static void writeSystemFontName(unsigned char* buffer) {
  pthread_mutex_lock(&lock);
  const int64_t t = now();
  const int due = !known || (checks && t >= nextCheck);
  if (due && !loading && t >= retryAt) startLoad();
  if (!known && loading && waitForLoads) awaitLoad();
  if (known) memcpy(buffer, kept, (size_t)kept[0] + 1);
  else buffer[0] = 0;
  pthread_mutex_unlock(&lock);
}

/* Fork: the locks are taken before and given back in parent and child; no load is waited for.
 * The child has no loader thread: a load the parent runs is not the child's, and the child's
 * waiters of the parent are gone, so the condition is made anew. */
static void beforeFork(void) {
  pthread_mutex_lock(&lock);
  kvxFontHelperBeforeFork();
}

static void afterForkInParent(void) {
  kvxFontHelperAfterForkInParent();
  pthread_mutex_unlock(&lock);
}

static void makeCondition(void) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&loadEnded, &attributes);
  pthread_condattr_destroy(&attributes);
}

static void afterForkInChild(void) {
  kvxFontHelperAfterForkInChild();
  if (loading) {
    loading = 0;
    loadsEnded = loadsStarted;
  }
  makeCondition();
  pthread_mutex_unlock(&lock);
}

/* The helper's path: beside this library, made absolute now (a host may change its working
 * folder later). */
static void settleHelperPath(void) {
  static const char kHelper[] = "/FontMatch";
  Dl_info info;
  if (!dladdr((void*)&settleHelperPath, &info) || !info.dli_fname) return;
  const char* slash = strrchr(info.dli_fname, '/');
  if (!slash) return;
  char path[PATH_MAX];
  size_t at = 0;
  if (info.dli_fname[0] != '/') {
    if (!getcwd(path, sizeof path)) return;
    at = strlen(path);
    path[at++] = '/';
  }
  const size_t folder = (size_t)(slash - info.dli_fname);
  if (at + folder + sizeof kHelper > sizeof path) return;
  memcpy(path + at, info.dli_fname, folder);
  memcpy(path + at + folder, kHelper, sizeof kHelper);
  memcpy(helperPath, path, at + folder + sizeof kHelper);
}

__attribute__((constructor)) static void atLoad(void) {
  settleHelperPath();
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
