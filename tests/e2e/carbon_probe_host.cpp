// The hosts the Carbon probe plays: see carbon_probe_host.h.
#include "e2e/carbon_probe_host.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

namespace probe {
namespace {

// Makes the calling process act as a difficult host: a SIGCHLD handler collects its children, a
// seccomp filter refuses chosen system calls, or a resource limit caps its address space. Both
// filters pass through one installer and bind the calling thread and whatever it starts later, so
// they belong before other threads exist.
void reaped(int) {
  int saved = errno;
  // Pending SIGCHLDs merge into one, so a single signal may stand for several ended children.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  errno = saved;
}

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__i386__)
constexpr unsigned kArch = AUDIT_ARCH_I386;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr unsigned kArch = AUDIT_ARCH_ARM;
#endif

bool install(sock_filter* filter, size_t length) {
  sock_fprog program{static_cast<unsigned short>(length), filter};
  // Without privileges, the kernel accepts a filter only once no_new_privs is set.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

}  // namespace

bool forbidExec(bool kill) {
  const unsigned action = kill ? SECCOMP_RET_KILL_PROCESS : (SECCOMP_RET_ERRNO | EPERM);
  // Jump offsets count the instructions skipped: a match on execve skips 2, landing on the final
  // action. Calls of another architecture are allowed, as their numbers differ.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, action),
  };
  return install(filter, sizeof filter / sizeof filter[0]);
}

bool forbidSeccomp() {
  // A seccomp call skips 4 to the EINVAL return; prctl goes on to have its first argument
  // compared, and other calls skip 2 to ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_seccomp, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_prctl, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PR_SET_SECCOMP, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
  };
  return install(filter, sizeof filter / sizeof filter[0]);
}

bool limitAddressSpace(long mb) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) {
      // VmSize is in kB: 100000 kB with mb 64 gives 165536 kB, or 169508864 bytes.
      rlim_t size = static_cast<rlim_t>(std::atoll(line.c_str() + 7) + mb * 1024) * 1024;
      rlimit limit{size, size};
      return ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
  return false;
}

void reapEveryChild() {
  struct sigaction action {};
  action.sa_handler = reaped;
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace probe
