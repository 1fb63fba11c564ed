/* Starting the font helper from inside a host, whatever the host does with its children and
 * descriptors:
 * - It is started as posix_spawn starts a program (a child sharing our memory until it calls
 *   exec, on a stack of ours, with every signal blocked and the host's handlers reset), written
 *   out here so that every descriptor but the three it is given is closed before exec, and so
 *   that the kernel hands us a pidfd with the child (Linux 5.2 on; without one the pid serves).
 *   The C library's posix_spawn can do neither on the oldest C libraries we run on, and before
 *   glibc 2.24 it forks, running the host's fork handlers.
 * - What counts is the reply on the pipe and the pipe's end, never the child's exit status: a
 *   host that ignores SIGCHLD has the kernel reap the child, one that reaps every child may reap
 *   it first. The helper is killed only while its end of the pipe is still open (it has not
 *   exited, so its pid is still its own), through the pidfd where there is one; it is reaped
 *   through the pidfd, or by its pid, and a child the host reaped first is simply gone.
 * - The pipe is made close-on-exec and is ours for the run only: its identity is checked before
 *   each use, and a host that closed it (daemonizing) loses us the answer, never its own file. */
#define _GNU_SOURCE
#include "carbon/font_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef P_PIDFD
#define P_PIDFD 3
#endif
/* The same numbers on every architecture (the system calls added from Linux 5.1 on). */
#define KVX_SYS_PIDFD_SEND_SIGNAL 424
#define KVX_SYS_CLOSE_RANGE 436

extern char** environ;

enum {
  kStackSize = 64 * 1024,
  kReapMs = 1000, /* how long an ended or killed helper is waited for before it is left pending */
};

/* What fontconfig reads of the environment; nothing else reaches the helper. */
static const char* const kPassed[] = {
    "FONTCONFIG_FILE",
    "FONTCONFIG_PATH",
    "FONTCONFIG_SYSROOT",
    "FONTCONFIG_USE_MMAP",
    "FC_LANG",
    "HOME",
    "XDG_CONFIG_HOME",
    "XDG_DATA_HOME",
    "XDG_CACHE_HOME",
    "XDG_DATA_DIRS",
    "XDG_CURRENT_DESKTOP",
    "LANG",
    "LANGUAGE",
    "LC_ALL",
    "LC_CTYPE",
    "LC_MESSAGES",
};
enum { kPassedCount = sizeof kPassed / sizeof kPassed[0] };

/* The descriptors of the run in progress (-1: none), and a helper that outlived its reaping. */
static pthread_mutex_t fdLock = PTHREAD_MUTEX_INITIALIZER;
static int liveAnswer = -1, liveWriteEnd = -1, livePidfd = -1;
static pid_t pendingPid = -1;
static int pendingPidfd = -1;
/* The helper of the last run, until it is reaped (by the loader, which runs one at a time). */
static struct {
  pid_t pid;
  int pidfd;
} lastHelper = {-1, -1};

struct Child {
  const char* path;
  char* const* argv;
  char* const* envp;
  int readEnd, writeEnd;
  volatile int error; /* written by the child when exec fails */
};

/* Runs in the child, in our memory, until exec. Only system calls. */
static int childMain(void* argument) {
  struct Child* c = argument;
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction action;
    if (sigaction(s, NULL, &action) != 0 || action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigaction(s, &action, NULL);
  }
  /* 0 and 2: the pipe's reading end (nothing can be written there); 1: its writing end. Copied
   * above 2 first, in case the host had closed its standard descriptors and the pipe is one. */
  int readEnd = fcntl(c->readEnd, F_DUPFD, 3), writeEnd = fcntl(c->writeEnd, F_DUPFD, 3);
  if (readEnd < 0 || writeEnd < 0 || dup2(readEnd, 0) < 0 || dup2(writeEnd, 1) < 0 || dup2(readEnd, 2) < 0) {
    c->error = errno ? errno : EBADF;
    _exit(127);
  }
  if (syscall(KVX_SYS_CLOSE_RANGE, 3u, ~0u, 0u) != 0) {
    struct rlimit files;
    rlim_t last = getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1u << 20) ? files.rlim_cur : (1u << 20);
    for (rlim_t fd = 3; fd < last; ++fd) close((int)fd);
  }
  execve(c->path, c->argv, c->envp);
  c->error = errno ? errno : ENOEXEC;
  _exit(127);
}

static int64_t msUntil(const struct timespec* deadline) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ((int64_t)deadline->tv_sec - t.tv_sec) * 1000 + (deadline->tv_nsec - t.tv_nsec) / 1000000;
}

static void closeRecorded(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

/* Reaps the helper, waiting up to `ms` for it to end; false when it has not ended by then. */
static int reap(pid_t pid, int pidfd, int ms) {
  if (pidfd >= 0) {
    struct pollfd p = {pidfd, POLLIN, 0};
    poll(&p, 1, ms);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid((idtype_t)P_PIDFD, (id_t)pidfd, &info, WEXITED | WNOHANG) == 0) return info.si_pid != 0;
    if (errno != EINVAL) return 1; /* ECHILD: the host reaped it */
  }
  for (int waited = 0;; ++waited) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r != 0) return 1; /* reaped, or reaped by the host (ECHILD) */
    if (waited >= ms) return 0;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }
}

/* Kept for a later run to reap when it would not end in time (a kill waiting on a disk, say);
 * under `fdLock`. */
static void leavePending(pid_t pid, int pidfd) {
  if (pendingPid > 0) closeRecorded(&pendingPidfd); /* one is kept; an older one is let go */
  pendingPid = pid;
  pendingPidfd = pidfd;
}

static void reapPending(void) {
  pthread_mutex_lock(&fdLock);
  pid_t pid = pendingPid;
  int pidfd = pendingPidfd;
  pendingPid = -1;
  pendingPidfd = -1;
  pthread_mutex_unlock(&fdLock);
  if (pid <= 0) return;
  const int reaped = reap(pid, pidfd, 0);
  pthread_mutex_lock(&fdLock);
  if (reaped) {
    if (pidfd >= 0) close(pidfd);
  } else {
    leavePending(pid, pidfd);
  }
  pthread_mutex_unlock(&fdLock);
}

static int sameFile(int fd, const struct stat* was) {
  struct stat now;
  return fstat(fd, &now) == 0 && now.st_dev == was->st_dev && now.st_ino == was->st_ino;
}

/* The host program's name as fontconfig finds it in a process of its own (the name of the file
 * /proc/self/exe leads to); empty without /proc. */
static void programName(char* out, size_t size) {
  char path[PATH_MAX];
  out[0] = 0;
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = 0;
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  size_t length = strlen(name);
  if (length < size) memcpy(out, name, length + 1);
}

static int parse(const unsigned char* bytes, size_t size, struct KvxFontReply* reply) {
  uint32_t magic;
  if (size < kvxReplyHead) return 0;
  memcpy(&magic, bytes, 4);
  if (magic != kvxReplyMagic || size != (size_t)kvxReplyHead + bytes[9] || bytes[4] > 1) return 0;
  reply->matched = bytes[4];
  memcpy(&reply->interval, bytes + 5, 4);
  reply->name[0] = bytes[9];
  memcpy(reply->name + 1, bytes + kvxReplyHead, bytes[9]);
  return 1;
}

enum KvxHelperOutcome kvxRunFontHelper(const char* helper, const struct timespec* deadline,
                                       struct KvxFontReply* reply) {
  reapPending();
  char program[256];
  programName(program, sizeof program);
  char* envp[kPassedCount + 1];
  int count = 0;
  for (char** e = environ; e && *e && count < kPassedCount; ++e)
    for (int i = 0; i < kPassedCount; ++i) {
      size_t length = strlen(kPassed[i]);
      if (strncmp(*e, kPassed[i], length) == 0 && (*e)[length] == '=') {
        envp[count++] = *e;
        break;
      }
    }
  envp[count] = NULL;
  char* argv[] = {(char*)helper, program, NULL};

  int fds[2];
  struct stat pipeIdentity;
  pthread_mutex_lock(&fdLock);
  int made = pipe2(fds, O_CLOEXEC) == 0;
  if (made) {
    liveAnswer = fds[0];
    liveWriteEnd = fds[1];
    if (fstat(fds[0], &pipeIdentity) != 0) {
      closeRecorded(&liveAnswer);
      closeRecorded(&liveWriteEnd);
      made = 0;
    }
  }
  pthread_mutex_unlock(&fdLock);
  if (!made) return kvxHelperFailed;

  struct Child child = {helper, argv, envp, fds[0], fds[1], 0};
  char stack[kStackSize] __attribute__((aligned(16)));
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int pidfd = -1;
  pid_t pid = clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &child, &pidfd);
  if (pid < 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) {
    pidfd = -1; /* a kernel or a sandbox without pidfds */
    pid = clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
  }
  pthread_sigmask(SIG_SETMASK, &before, NULL);

  pthread_mutex_lock(&fdLock);
  closeRecorded(&liveWriteEnd);
  livePidfd = pidfd;
  pthread_mutex_unlock(&fdLock);

  enum KvxHelperOutcome outcome = kvxHelperFailed;
  int ours = 1; /* the pipe is still the one we made */
  if (pid > 0 && !child.error) {
    unsigned char bytes[kvxReplyMax + 1];
    size_t size = 0;
    int ended = 0;
    for (;;) {
      int64_t left = msUntil(deadline);
      if (!(ours = sameFile(fds[0], &pipeIdentity))) break;
      struct pollfd p = {fds[0], POLLIN, 0};
      int ready = poll(&p, 1, left > 0 ? (int)(left < INT_MAX ? left : INT_MAX) : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break; /* the deadline */
      ssize_t n = read(fds[0], bytes + size, sizeof bytes - size);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended = n == 0;
        break;
      }
      size += (size_t)n;
      if (size == sizeof bytes) break; /* longer than any reply */
    }
    if (ended) {
      outcome = parse(bytes, size, reply) ? kvxHelperAnswered : kvxHelperFailed;
    } else if (ours) {
      /* Still running: its end of the pipe is open, so the pid is still the helper's. */
      struct pollfd p = {fds[0], POLLIN, 0};
      int gone = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
      if (!gone) {
        if (pidfd < 0 || syscall(KVX_SYS_PIDFD_SEND_SIGNAL, pidfd, SIGKILL, NULL, 0) != 0) kill(pid, SIGKILL);
      }
      outcome = kvxHelperTimedOut;
    }
  }

  pthread_mutex_lock(&fdLock);
  if (ours) closeRecorded(&liveAnswer);
  liveAnswer = -1;                   /* a pipe the host closed is not ours to close again, */
  if (!ours) livePidfd = pidfd = -1; /* nor is the pidfd's number */
  pthread_mutex_unlock(&fdLock);
  lastHelper.pid = pid;
  lastHelper.pidfd = pidfd;
  return outcome;
}

void kvxReapFontHelper(void) {
  const pid_t pid = lastHelper.pid;
  const int pidfd = lastHelper.pidfd;
  lastHelper.pid = -1;
  lastHelper.pidfd = -1;
  if (pid <= 0) return;
  const int reaped = reap(pid, pidfd, kReapMs);
  /* Closed or handed on while recorded: a fork's child holds no copy that it does not close. */
  pthread_mutex_lock(&fdLock);
  livePidfd = -1;
  if (!reaped) leavePending(pid, pidfd);
  else if (pidfd >= 0) close(pidfd);
  pthread_mutex_unlock(&fdLock);
}

void kvxFontHelperBeforeFork(void) { pthread_mutex_lock(&fdLock); }

void kvxFontHelperAfterForkInParent(void) { pthread_mutex_unlock(&fdLock); }

void kvxFontHelperAfterForkInChild(void) {
  closeRecorded(&liveAnswer);
  closeRecorded(&liveWriteEnd);
  closeRecorded(&livePidfd);
  closeRecorded(&pendingPidfd);
  pendingPid = -1;
  pthread_mutex_unlock(&fdLock);
}
