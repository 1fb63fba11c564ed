// The hosts the Carbon probe plays (tests/e2e/carbon_probe.cpp): how a host treats its children,
// what its sandbox forbids, how much address space it leaves.
#pragma once

namespace probe {

// SIGCHLD handled by reaping every child that has ended.
void reapEveryChild();
// A sandbox that forbids starting programs: execve and execveat fail with EPERM, or kill the
// process that tries.
bool forbidExec(bool kill);
// A sandbox that lets no program add a seccomp filter of its own (as a user-mode emulator does):
// seccomp() and prctl(PR_SET_SECCOMP) fail with EINVAL.
bool forbidSeccomp();
// Limits the address space to what is mapped now and `mb` more.
bool limitAddressSpace(long mb);

}  // namespace probe
