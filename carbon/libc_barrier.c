/* The font helper's write barrier in the C library's calls: the helper program defines the calls
 * through which fontconfig and the libraries it loads create, write, rename, remove or change a
 * file, and being the program, its definitions are the ones those libraries bind to. Each refuses
 * (EROFS) what would change a file and passes reading on. The kernel's barrier
 * (carbon/write_barrier.c) is added where the kernel takes it; this one holds where it does not (a
 * user-mode emulator, a sandbox that forbids seccomp), for every call fontconfig makes to change a
 * file: the ones it and its libraries import are all here, in their large-file and fortified
 * forms too. */
/* The C library's own names, not their large-file or fortified redirections: each is defined
 * here under the name the libraries import. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#define EXPORTED __attribute__((visibility("default")))

enum { kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND };

static int refused(void) {
  errno = EROFS;
  return -1;
}

/* Opening to read goes to the kernel directly (no C library function to find again). */
static int opened(int folder, const char* path, int flags, mode_t mode) {
  if (flags & kWriting) return refused();
  return (int)syscall(SYS_openat, folder, path, flags, mode);
}

#define MODE(flags, mode)                \
  mode_t mode = 0;                       \
  if ((flags) & (O_CREAT | O_TMPFILE)) { \
    va_list rest;                        \
    va_start(rest, flags);               \
    mode = (mode_t)va_arg(rest, int);    \
    va_end(rest);                        \
  }

EXPORTED int open(const char* path, int flags, ...) {
  MODE(flags, mode);
  return opened(AT_FDCWD, path, flags, mode);
}
EXPORTED int open64(const char* path, int flags, ...) {
  MODE(flags, mode);
  return opened(AT_FDCWD, path, flags | O_LARGEFILE, mode);
}
EXPORTED int openat(int folder, const char* path, int flags, ...) {
  MODE(flags, mode);
  return opened(folder, path, flags, mode);
}
EXPORTED int openat64(int folder, const char* path, int flags, ...) {
  MODE(flags, mode);
  return opened(folder, path, flags | O_LARGEFILE, mode);
}
EXPORTED int __open_2(const char* path, int flags) { return opened(AT_FDCWD, path, flags, 0); }
EXPORTED int __open64_2(const char* path, int flags) { return opened(AT_FDCWD, path, flags | O_LARGEFILE, 0); }
EXPORTED int __openat_2(int folder, const char* path, int flags) { return opened(folder, path, flags, 0); }
EXPORTED int __openat64_2(int folder, const char* path, int flags) {
  return opened(folder, path, flags | O_LARGEFILE, 0);
}
EXPORTED int creat(const char* path, mode_t mode) { return opened(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode); }
EXPORTED int creat64(const char* path, mode_t mode) {
  return opened(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

/* A stream opened to read is the C library's own. */
static FILE* streamed(const char* name, const char* path, const char* how) {
  if (!how || strpbrk(how, "wa+")) {
    errno = EROFS;
    return NULL;
  }
  FILE* (*next)(const char*, const char*) = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, name);
  return next ? next(path, how) : NULL;
}
EXPORTED FILE* fopen(const char* path, const char* how) { return streamed("fopen", path, how); }
EXPORTED FILE* fopen64(const char* path, const char* how) { return streamed("fopen64", path, how); }
EXPORTED FILE* freopen(const char* path, const char* how, FILE* stream) {
  (void)path, (void)how, (void)stream;
  errno = EROFS;
  return NULL;
}
EXPORTED FILE* freopen64(const char* path, const char* how, FILE* stream) { return freopen(path, how, stream); }

/* Temporary files, folders, names, modes, owners, sizes and times: never. */
EXPORTED int mkstemp(char* pattern) { return (void)pattern, refused(); }
EXPORTED int mkstemp64(char* pattern) { return (void)pattern, refused(); }
EXPORTED int mkostemp(char* pattern, int flags) { return (void)pattern, (void)flags, refused(); }
EXPORTED int mkostemp64(char* pattern, int flags) { return (void)pattern, (void)flags, refused(); }
EXPORTED int mkstemps(char* pattern, int suffix) { return (void)pattern, (void)suffix, refused(); }
EXPORTED int mkostemps(char* pattern, int suffix, int flags) {
  return (void)pattern, (void)suffix, (void)flags, refused();
}
EXPORTED char* mkdtemp(char* pattern) {
  (void)pattern;
  errno = EROFS;
  return NULL;
}
EXPORTED int mkdir(const char* path, mode_t mode) { return (void)path, (void)mode, refused(); }
EXPORTED int mkdirat(int folder, const char* path, mode_t mode) {
  return (void)folder, (void)path, (void)mode, refused();
}
EXPORTED int mkfifo(const char* path, mode_t mode) { return (void)path, (void)mode, refused(); }
/* Defined under another C name: a C library before 2.33 has mknod as an inline function of its
 * header around __xmknod, which libraries built against it import instead. */
EXPORTED int refusedMknod(const char* path, mode_t mode, dev_t device) __asm__("mknod");
EXPORTED int refusedMknod(const char* path, mode_t mode, dev_t device) {
  return (void)path, (void)mode, (void)device, refused();
}
EXPORTED int __xmknod(int version, const char* path, mode_t mode, dev_t* device) {
  return (void)version, (void)path, (void)mode, (void)device, refused();
}
EXPORTED int rmdir(const char* path) { return (void)path, refused(); }
EXPORTED int unlink(const char* path) { return (void)path, refused(); }
EXPORTED int unlinkat(int folder, const char* path, int flags) {
  return (void)folder, (void)path, (void)flags, refused();
}
EXPORTED int remove(const char* path) { return (void)path, refused(); }
EXPORTED int rename(const char* from, const char* to) { return (void)from, (void)to, refused(); }
EXPORTED int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  return (void)fromFolder, (void)from, (void)toFolder, (void)to, refused();
}
EXPORTED int link(const char* from, const char* to) { return (void)from, (void)to, refused(); }
EXPORTED int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return (void)fromFolder, (void)from, (void)toFolder, (void)to, (void)flags, refused();
}
EXPORTED int symlink(const char* target, const char* path) { return (void)target, (void)path, refused(); }
EXPORTED int symlinkat(const char* target, int folder, const char* path) {
  return (void)target, (void)folder, (void)path, refused();
}
EXPORTED int chmod(const char* path, mode_t mode) { return (void)path, (void)mode, refused(); }
EXPORTED int fchmod(int fd, mode_t mode) { return (void)fd, (void)mode, refused(); }
EXPORTED int fchmodat(int folder, const char* path, mode_t mode, int flags) {
  return (void)folder, (void)path, (void)mode, (void)flags, refused();
}
EXPORTED int chown(const char* path, uid_t user, gid_t group) { return (void)path, (void)user, (void)group, refused(); }
EXPORTED int lchown(const char* path, uid_t user, gid_t group) {
  return (void)path, (void)user, (void)group, refused();
}
EXPORTED int fchown(int fd, uid_t user, gid_t group) { return (void)fd, (void)user, (void)group, refused(); }
EXPORTED int truncate(const char* path, off_t size) { return (void)path, (void)size, refused(); }
EXPORTED int ftruncate(int fd, off_t size) { return (void)fd, (void)size, refused(); }
EXPORTED int truncate64(const char* path, off64_t size) { return (void)path, (void)size, refused(); }
EXPORTED int ftruncate64(int fd, off64_t size) { return (void)fd, (void)size, refused(); }
EXPORTED int utime(const char* path, const struct utimbuf* times) { return (void)path, (void)times, refused(); }
EXPORTED int utimes(const char* path, const struct timeval times[2]) { return (void)path, (void)times, refused(); }
EXPORTED int utimensat(int folder, const char* path, const struct timespec times[2], int flags) {
  return (void)folder, (void)path, (void)times, (void)flags, refused();
}
EXPORTED int futimens(int fd, const struct timespec times[2]) { return (void)fd, (void)times, refused(); }
