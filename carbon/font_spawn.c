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
 * - The pipe and the pidfd are close-on-exec and ours until the helper is reaped: their identity
 *   is checked before each use, and a host that closed them (daemonizing) loses us the answer,
 *   never a file of its own. */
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
/* The same numbers on every architecture (system calls added from Linux 5.1 on). */
#define KVX_SYS_PIDFD_SEND_SIGNAL 424
#define KVX_SYS_CLOSE_RANGE 436

extern char** environ;
/* The C library's clone under the name no sanitizer's runtime takes over (one takes clone for a
 * fork, which a child sharing our memory is not); exported by every glibc. */
extern int __clone(int (*fn)(void*), void* stack, int flags, void* argument, ...);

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

/* A descriptor of ours with its identity, checked before each use: a host that closed it
 * (daemonizing) may have the number for a file of its own, which is never touched. */
struct Owned {
  int fd;
  dev_t device;
  ino_t inode;
};

/* The run in progress, until its helper is reaped: its pipe's two ends, its pidfd and its pid; a
 * helper that outlived its reaping, by its pid alone. All under `fdLock`, changed by the loader
 * (one at a time) and by a fork's child. */
static pthread_mutex_t fdLock = PTHREAD_MUTEX_INITIALIZER;
static struct Owned answer = {-1, 0, 0}, writeEnd = {-1, 0, 0}, pidfd = {-1, 0, 0};
static pid_t helperPid = -1, pendingPid = -1;

struct Child {
  const char* path;
  char* const* argv;
  char* const* envp;
  int readEnd, writeEnd;
  volatile int error; /* written by the child when exec fails */
};

#if defined(__clang__)
#define UNSANITIZED __attribute__((no_sanitize("address", "thread", "undefined")))
#elif defined(__GNUC__)
#define UNSANITIZED __attribute__((no_sanitize_address, no_sanitize_thread, no_sanitize_undefined))
#endif

/* The kernel's sigaction, enough of it to read a handler and set the default one (on an
 * architecture without sa_restorer that word is the mask, set empty as well). */
struct KernelAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask[2];
};

/* Runs in the child, in our memory and on our stack, until exec: system calls alone, made
 * directly, so that no interposer of the host's or a sanitizer's runs in it and changes what the
 * parent's memory holds. */
static UNSANITIZED int childMain(void* argument) {
  struct Child* c = argument;
  /* A signal the host handles would run the host's handler here: each is reset (the mask blocks
   * them all until exec). */
  for (int s = 1; s < 65; ++s) {
    struct KernelAction action;
    if (syscall(SYS_rt_sigaction, s, NULL, &action, 8) != 0 || action.handler == (void*)SIG_IGN ||
        action.handler == (void*)SIG_DFL)
      continue;
    struct KernelAction reset = {(void*)SIG_DFL, 0, NULL, {0, 0}};
    syscall(SYS_rt_sigaction, s, &reset, NULL, 8);
  }
  /* 0 and 2: the pipe's reading end (nothing can be written there); 1: its writing end. Copied
   * above 2 first, in case the host had closed its standard descriptors and the pipe is one. */
  long readEnd = syscall(SYS_fcntl, c->readEnd, F_DUPFD, 3), writeEnd = syscall(SYS_fcntl, c->writeEnd, F_DUPFD, 3);
  if (readEnd < 0 || writeEnd < 0 || syscall(SYS_dup3, readEnd, 0, 0) < 0 || syscall(SYS_dup3, writeEnd, 1, 0) < 0 ||
      syscall(SYS_dup3, readEnd, 2, 0) < 0) {
    c->error = EBADF;
    syscall(SYS_exit, 127);
  }
  if (syscall(KVX_SYS_CLOSE_RANGE, 3u, ~0u, 0u) != 0) {
    struct rlimit64 files;
    uint64_t last = 1u << 16;
    if (syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, NULL, &files) == 0 && files.rlim_cur < (1u << 20))
      last = files.rlim_cur;
    for (uint64_t fd = 3; fd < last; ++fd) syscall(SYS_close, (int)fd);
  }
  syscall(SYS_execve, c->path, c->argv, c->envp);
  c->error = errno > 0 ? errno : ENOEXEC; /* the thread's errno is the parent's, waiting */
  syscall(SYS_exit, 127);
  return 127;
}

static int64_t msUntil(const struct timespec* deadline) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return ((int64_t)deadline->tv_sec - t.tv_sec) * 1000 + (deadline->tv_nsec - t.tv_nsec) / 1000000;
}

/* Records `fd` with its identity; false (and `fd` closed) when it has none. */
static int own(struct Owned* o, int fd) {
  struct stat st;
  o->fd = -1;
  if (fd < 0) return 0;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return 0;
  }
  *o = (struct Owned){fd, st.st_dev, st.st_ino};
  return 1;
}

static int stillOurs(const struct Owned* o) {
  struct stat st;
  return o->fd >= 0 && fstat(o->fd, &st) == 0 && st.st_dev == o->device && st.st_ino == o->inode;
}

/* Closes a descriptor of ours that is still ours, and forgets it either way. */
static void release(struct Owned* o) {
  if (stillOurs(o)) close(o->fd);
  o->fd = -1;
}

/* Reaps the helper, waiting up to `ms` for it to end; false when it has not ended by then. */
static int reap(pid_t pid, int pidfdNumber, int ms) {
  if (pidfdNumber >= 0) {
    struct pollfd p = {pidfdNumber, POLLIN, 0};
    poll(&p, 1, ms);
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (waitid((idtype_t)P_PIDFD, (id_t)pidfdNumber, &info, WEXITED | WNOHANG) == 0) return info.si_pid != 0;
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

/* A helper that would not end in time (a kill waiting on a disk, say) is tried again at the next
 * run; one is kept, an older one let go. */
static void reapPending(void) {
  pthread_mutex_lock(&fdLock);
  const pid_t pid = pendingPid;
  pendingPid = -1;
  pthread_mutex_unlock(&fdLock);
  if (pid <= 0 || reap(pid, -1, 0)) return;
  pthread_mutex_lock(&fdLock);
  pendingPid = pid;
  pthread_mutex_unlock(&fdLock);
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
  pthread_mutex_lock(&fdLock);
  int made = pipe2(fds, O_CLOEXEC) == 0;
  if (made && !(own(&answer, fds[0]) & own(&writeEnd, fds[1]))) {
    release(&answer);
    release(&writeEnd);
    made = 0;
  }
  const struct Owned pipe = answer;
  pthread_mutex_unlock(&fdLock);
  if (!made) return kvxHelperFailed;

  struct Child child = {helper, argv, envp, fds[0], fds[1], 0};
  char stack[kStackSize] __attribute__((aligned(16)));
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int pidfdNumber = -1;
  pid_t pid =
      __clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &child, &pidfdNumber);
  if (pid < 0 && (errno == EINVAL || errno == ENOSYS || errno == EPERM)) {
    pidfdNumber = -1; /* a kernel or a sandbox without pidfds */
    pid = __clone(childMain, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
  }
  pthread_sigmask(SIG_SETMASK, &before, NULL);

  pthread_mutex_lock(&fdLock);
  release(&writeEnd);
  own(&pidfd, pid > 0 ? pidfdNumber : -1);
  helperPid = pid > 0 ? pid : -1;
  const struct Owned helperFd = pidfd;
  pthread_mutex_unlock(&fdLock);

  enum KvxHelperOutcome outcome = kvxHelperFailed;
  if (pid > 0 && !child.error) {
    unsigned char bytes[kvxReplyMax + 1];
    size_t size = 0;
    int ended = 0, ours = 1;
    for (;;) {
      int64_t left = msUntil(deadline);
      if (!(ours = stillOurs(&pipe))) break;
      struct pollfd p = {pipe.fd, POLLIN, 0};
      int ready = poll(&p, 1, left > 0 ? (int)(left < INT_MAX ? left : INT_MAX) : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break; /* the deadline */
      ssize_t n = read(pipe.fd, bytes + size, sizeof bytes - size);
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
      struct pollfd p = {pipe.fd, POLLIN, 0};
      int gone = poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
      if (!gone) {
        if (!stillOurs(&helperFd) || syscall(KVX_SYS_PIDFD_SEND_SIGNAL, helperFd.fd, SIGKILL, NULL, 0) != 0)
          kill(pid, SIGKILL);
      }
      outcome = kvxHelperTimedOut;
    }
  }
  return outcome;
}

void kvxReapFontHelper(void) {
  pthread_mutex_lock(&fdLock);
  const struct Owned pipe = answer, helperFd = pidfd;
  const pid_t pid = helperPid;
  pthread_mutex_unlock(&fdLock);
  /* The pipe, kept open until now, tells whether the host has closed our descriptors since: then
   * neither number is ours to use or close, and the helper is reaped by its pid. */
  const int ours = stillOurs(&pipe);
  const int reaped = pid <= 0 || reap(pid, ours && stillOurs(&helperFd) ? helperFd.fd : -1, kReapMs);
  pthread_mutex_lock(&fdLock);
  if (ours) {
    release(&answer);
    release(&pidfd);
  }
  answer.fd = pidfd.fd = -1;
  helperPid = -1;
  if (!reaped) pendingPid = pid;
  pthread_mutex_unlock(&fdLock);
}

void kvxFontHelperBeforeFork(void) { pthread_mutex_lock(&fdLock); }

void kvxFontHelperAfterForkInParent(void) { pthread_mutex_unlock(&fdLock); }

/* The run is the parent's: the child closes its copies, where they are still ours. */
void kvxFontHelperAfterForkInChild(void) {
  release(&answer);
  release(&writeEnd);
  release(&pidfd);
  helperPid = pendingPid = -1;
  pthread_mutex_unlock(&fdLock);
}
