/* The font helper's write barrier: a seccomp filter, which needs no privilege (only the no-new-
 * privileges flag) and holds for root too. fontconfig writes a cache for every font folder whose
 * cache is stale, creates missing cache folders and even makes them writable; under the barrier
 * each of those calls fails and fontconfig goes on with what it scanned, in memory. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "carbon/write_barrier.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#if defined(__x86_64__)
#define KVX_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define KVX_AUDIT_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define KVX_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__arm__)
#define KVX_AUDIT_ARCH AUDIT_ARCH_ARM
#else
#error "the write barrier knows no system call numbers for this architecture"
#endif

/* Calls that change a file by what they are. Those a kernel or an architecture lacks are left
 * out by their missing number. */
static const int kChanging[] = {
#define CHANGING(name) __NR_##name,
#ifdef __NR_creat
    CHANGING(creat)
#endif
#ifdef __NR_mkdir
        CHANGING(mkdir)
#endif
            CHANGING(mkdirat)
#ifdef __NR_mknod
                CHANGING(mknod)
#endif
                    CHANGING(mknodat)
#ifdef __NR_rmdir
                        CHANGING(rmdir)
#endif
#ifdef __NR_unlink
                            CHANGING(unlink)
#endif
                                CHANGING(unlinkat)
#ifdef __NR_rename
                                    CHANGING(rename)
#endif
#ifdef __NR_renameat
                                        CHANGING(renameat)
#endif
#ifdef __NR_renameat2
                                            CHANGING(renameat2)
#endif
#ifdef __NR_link
                                                CHANGING(link)
#endif
                                                    CHANGING(linkat)
#ifdef __NR_symlink
                                                        CHANGING(symlink)
#endif
                                                            CHANGING(symlinkat)
#ifdef __NR_chmod
                                                                CHANGING(chmod)
#endif
                                                                    CHANGING(fchmod) CHANGING(fchmodat)
#ifdef __NR_fchmodat2
                                                                        CHANGING(fchmodat2)
#endif
#ifdef __NR_chown
                                                                            CHANGING(chown)
#endif
#ifdef __NR_lchown
                                                                                CHANGING(lchown)
#endif
                                                                                    CHANGING(fchown) CHANGING(fchownat)
#ifdef __NR_chown32
                                                                                        CHANGING(chown32) CHANGING(
                                                                                            lchown32) CHANGING(fchown32)
#endif
#ifdef __NR_truncate
                                                                                            CHANGING(truncate)
#endif
                                                                                                CHANGING(ftruncate)
#ifdef __NR_truncate64
                                                                                                    CHANGING(truncate64) CHANGING(
                                                                                                        ftruncate64)
#endif
                                                                                                        CHANGING(
                                                                                                            fallocate)
#ifdef __NR_utime
                                                                                                            CHANGING(
                                                                                                                utime)
#endif
#ifdef __NR_utimes
                                                                                                                CHANGING(
                                                                                                                    utimes)
#endif
#ifdef __NR_futimesat
                                                                                                                    CHANGING(
                                                                                                                        futimesat)
#endif
                                                                                                                        CHANGING(
                                                                                                                            utimensat)
#ifdef __NR_utimensat_time64
                                                                                                                            CHANGING(
                                                                                                                                utimensat_time64)
#endif
                                                                                                                                CHANGING(setxattr) CHANGING(
                                                                                                                                    lsetxattr) CHANGING(fsetxattr)
                                                                                                                                    CHANGING(removexattr) CHANGING(
                                                                                                                                        lremovexattr)
                                                                                                                                        CHANGING(
                                                                                                                                            fremovexattr)
                                                                                                                                            CHANGING(
                                                                                                                                                mount)
                                                                                                                                                CHANGING(
                                                                                                                                                    umount2)
#ifdef __NR_io_uring_setup
                                                                                                                                                    CHANGING(
                                                                                                                                                        io_uring_setup) /* its operations open and write without these calls */
#endif
#ifdef __NR_openat2
    CHANGING(openat2) /* its flags are out of the filter's reach; the C library opens with openat */
#endif
#undef CHANGING
};

/* Calls that open a file, with the index of their flags argument: refused when the flags ask to
 * write, create or truncate. */
static const struct {
  int number;
  int flagsArgument;
} kOpening[] = {
#ifdef __NR_open
    {__NR_open, 1},
#endif
    {__NR_openat, 2},
};

enum {
  kWriting = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND,
  kChangingCount = sizeof kChanging / sizeof kChanging[0],
  kOpeningCount = sizeof kOpening / sizeof kOpening[0],
  kCalls = kChangingCount + kOpeningCount,
  kMaxLength = 255, /* every jump reaches the end */
};

/* One call the filter tests: its number, and the index of its flags argument (-1: refused by
 * what it is). */
struct Call {
  unsigned number;
  int flags;
};

struct Program {
  struct sock_filter code[kMaxLength];
  int length;
  int overflow;
};

static int emit(struct Program* p, struct sock_filter instruction) {
  if (p->length == kMaxLength) {
    p->overflow = 1;
    return p->length - 1;
  }
  p->code[p->length] = instruction;
  return p->length++;
}

/* Jumps are forward only and at most 255 instructions long; the refusal and the allowance are
 * the last two instructions, whose places are known once the tree is written. */
enum { kToAllow = 1000, kToRefuse = 1001 };

/* A search tree over calls[lo, hi), sorted by number: the kernel runs the filter on every call
 * the helper makes and, once, for every call number as it attaches the filter, so a few tests
 * each instead of one per call listed. Jump targets are written as kToAllow/kToRefuse or as
 * relative offsets, resolved at the end. */
static void tree(struct Program* p, const struct Call* calls, int lo, int hi, int* patches, int* patchCount) {
  if (hi - lo <= 3) {
    for (int i = lo; i < hi; ++i) {
      if (calls[i].flags < 0) {
        int at = emit(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i].number, 0, 0));
        p->code[at].jt = 0, patches[(*patchCount)++] = at * 2 + 0; /* jt to refuse */
      } else {
        /* This call: its flags decide (the number is not needed after it). Another: skip. */
        emit(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, calls[i].number, 0, 2));
        emit(p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                             (unsigned)(offsetof(struct seccomp_data, args) + 8 * calls[i].flags)));
        int at = emit(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriting, 0, 0));
        patches[(*patchCount)++] = at * 2 + 0;
        patches[(*patchCount)++] = at * 2 + 1;
      }
    }
    int at = emit(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JA, 0, 0, 0));
    patches[(*patchCount)++] = at * 2 + 1; /* the unconditional jump: to allow */
    return;
  }
  const int mid = lo + (hi - lo) / 2;
  int at = emit(p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, calls[mid].number, 0, 0));
  tree(p, calls, lo, mid, patches, patchCount);
  const int right = p->length;
  tree(p, calls, mid, hi, patches, patchCount);
  if (right - at - 1 > 255) p->overflow = 1;
  p->code[at].jt = (unsigned char)(right - at - 1);
}

/* The low 32 bits of an argument are read (all four architectures are little-endian). */
int kvxForbidWrites(void) {
  struct Call calls[kCalls];
  int n = 0;
  for (int i = 0; i < kChangingCount; ++i) calls[n++] = (struct Call){(unsigned)kChanging[i], -1};
  for (int i = 0; i < kOpeningCount; ++i)
    calls[n++] = (struct Call){(unsigned)kOpening[i].number, kOpening[i].flagsArgument};
  for (int i = 1; i < n; ++i) /* sorted by number */
    for (int j = i; j > 0 && calls[j].number < calls[j - 1].number; --j) {
      struct Call t = calls[j];
      calls[j] = calls[j - 1];
      calls[j - 1] = t;
    }

  struct Program p;
  p.length = 0;
  p.overflow = 0;
  emit(&p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  /* Another architecture's calls (i386's through int 0x80 on x86-64) have other numbers: none
   * is let through. */
  emit(&p, (struct sock_filter)BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KVX_AUDIT_ARCH, 1, 0));
  emit(&p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
  emit(&p, (struct sock_filter)BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  int patches[3 * kCalls + kCalls];
  int patchCount = 0;
  tree(&p, calls, 0, n, patches, &patchCount);
  const int allow = emit(&p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const int refuse = emit(&p, (struct sock_filter)BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EROFS));
  for (int i = 0; i < patchCount; ++i) {
    const int at = patches[i] / 2, whenTrue = patches[i] % 2 == 0;
    struct sock_filter* f = &p.code[at];
    const int isJump = BPF_OP(f->code) == BPF_JA;
    const int target = isJump || !whenTrue ? allow : refuse;
    const int offset = target - at - 1;
    if (offset > 255 && !isJump) p.overflow = 1;
    if (isJump) f->k = (unsigned)offset;
    else if (whenTrue) f->jt = (unsigned char)offset;
    else f->jf = (unsigned char)offset;
  }
  if (p.overflow) return 0;
  struct sock_fprog program = {(unsigned short)p.length, p.code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 0;
  return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}
