/* The font helper, "FontMatch" in our Carbon.framework: asks fontconfig for the family it matches
 * for "system-ui" and writes it on descriptor 1 as one reply record (carbon/font_reply.h), then
 * ends. The Carbon library starts it for each load, so that whatever a font configuration does
 * (block on a FIFO, read /dev/zero without end, fault in fontconfig's out-of-memory path) happens
 * here, in a process that is killed at the load's deadline, and never in the host.
 *
 *   FontMatch [PROGRAM]   PROGRAM: the host program's name, which fontconfig's rules may test
 *
 * Before fontconfig is loaded the helper makes itself harmless: every descriptor but its three
 * standard ones closed, the signals it was given reset, no core dump, an address space of its own
 * bounded, an alarm at the deadline in case its parent is gone, and the write barriers (the
 * kernel's, carbon/write_barrier.c, where it takes one, and the C library's calls,
 * carbon/libc_barrier.c, always), so that a stale cache is scanned in memory and no file of the
 * machine's or the user's is created or changed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include "carbon/font_reply.h"
#include "carbon/write_barrier.h"
#include "kvx_libraries.h"
#include "macroman/macroman.h"

/* A sanitizer's shadow memory is reserved at start and far exceeds any limit. */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVX_SANITIZED_HELPER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KVX_SANITIZED_HELPER 1
#endif
#endif

enum {
  /* The helper's own end: its parent kills it at two seconds. */
  kAlarmSeconds = 3,
  /* The most address space fontconfig may take here: a configuration that reads without end
   * stops at this, not at the machine's memory. */
  kAddressSpace = 1024 * 1024 * 1024 - 1,
};

static void prepare(void) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, NULL);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL); /* an ignored one stays ignored across exec */
#ifdef SYS_close_range
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
  {
    struct rlimit files;
    rlim_t last = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? files.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) close((int)fd);
  }
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#if !defined(KVX_SANITIZED_HELPER)
  struct rlimit space;
  if (getrlimit(RLIMIT_AS, &space) == 0 && (space.rlim_cur == RLIM_INFINITY || space.rlim_cur > kAddressSpace)) {
    space.rlim_cur = kAddressSpace;
    setrlimit(RLIMIT_AS, &space);
  }
#endif
  struct itimerval alarmAt = {{0, 0}, {kAlarmSeconds, 0}};
  setitimer(ITIMER_REAL, &alarmAt, NULL);
}

static int reply(int fd, int matched, int32_t interval, const unsigned char* name) {
  unsigned char record[kvxReplyMax];
  uint32_t magic = kvxReplyMagic;
  size_t length = matched ? name[0] : 0;
  memcpy(record, &magic, 4);
  record[4] = (unsigned char)(matched != 0);
  memcpy(record + 5, &interval, 4);
  record[9] = (unsigned char)length;
  if (length) memcpy(record + kvxReplyHead, name + 1, length);
  size_t size = kvxReplyHead + length, done = 0;
  while (done < size) {
    ssize_t n = write(fd, record + done, size - done);
    if (n <= 0) return 1;
    done += (size_t)n;
  }
  return 0;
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

/* Whether the configuration files chosen by the environment and the user may be loaded (regular
 * files or folders), so that the common hostile cases answer at once rather than at the deadline:
 * the main file as fontconfig finds it (FONTCONFIG_FILE, else fonts.conf; a relative name in the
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

#define BIND(name) (__typeof__(&name))dlsym(library, #name)

/* The match, into `name` (length-prefixed Mac Roman); false when fontconfig could not be asked. */
static int match(const char* program, unsigned char name[1 + 255], int32_t* interval) {
  void* library = dlopen(KVX_SONAME_FONTCONFIG, RTLD_LAZY | RTLD_LOCAL);
  if (!library || !configurationLoadable()) return 0;
  __typeof__(&FcInitLoadConfigAndFonts) loadConfig = BIND(FcInitLoadConfigAndFonts);
  __typeof__(&FcConfigGetRescanInterval) rescanInterval = BIND(FcConfigGetRescanInterval);
  __typeof__(&FcNameParse) nameParse = BIND(FcNameParse);
  __typeof__(&FcPatternAddString) addString = BIND(FcPatternAddString);
  __typeof__(&FcConfigSubstitute) substitute = BIND(FcConfigSubstitute);
  __typeof__(&FcDefaultSubstitute) defaultSubstitute = BIND(FcDefaultSubstitute);
  __typeof__(&FcFontMatch) fontMatch = BIND(FcFontMatch);
  __typeof__(&FcPatternGetString) getString = BIND(FcPatternGetString);
  if (!loadConfig || !rescanInterval || !nameParse || !addString || !substitute || !defaultSubstitute || !fontMatch ||
      !getString)
    return 0;
  FcConfig* config = loadConfig();
  if (!config) return 0;
  *interval = rescanInterval(config);
  FcPattern* pattern = nameParse((const FcChar8*)"system-ui");
  if (!pattern) return 0;
  /* The host's name, where fontconfig would have found it in the host's own process. */
  if (program && *program) addString(pattern, FC_PRGNAME, (const FcChar8*)program);
  substitute(config, pattern, FcMatchPattern);
  defaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* found = fontMatch(config, pattern, &result);
  FcChar8* family = NULL;
  name[0] = 0;
  if (found && getString(found, FC_FAMILY, 0, &family) == FcResultMatch && family)
    name[0] = (unsigned char)kvxUtf8ToMacRoman((const char*)family, strlen((const char*)family), name + 1, 255);
  return 1; /* the process ends here: nothing is torn down */
}

int main(int argc, char** argv) {
  prepare();
  /* The answer's descriptor is kept apart; descriptor 1 becomes a copy of 0 (its pipe's reading
   * end), so that nothing fontconfig prints can reach the answer. */
  const int answer = dup(1);
  if (answer < 0 || dup2(0, 1) < 0) _exit(1);
  unsigned char name[1 + 255] = {0};
  int32_t interval = 0;
  /* The kernel's barrier where it takes one; the C library's (carbon/libc_barrier.c) holds
   * in any case. */
  kvxForbidWrites();
  int matched = match(argc > 1 ? argv[1] : NULL, name, &interval);
  /* Closed before the process ends: its end of the stream reaches the reader now, not after the
   * process has unmapped fontconfig. */
  int failed = reply(answer, matched, interval, name);
  close(answer);
  _exit(failed);
}
