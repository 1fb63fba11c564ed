// The Linux machine's construction, the running machine itself, and its locks, which the fork
// handler holds across a fork.
#include "machine/linux/linux_machine.h"

#include "calls/fork.h"
#include "machine/linux/kept.h"
#include "machine/linux/registry_parts.h"

namespace kvx::platform {

LinuxMachine::LinuxMachine(std::string root, Architecture architecture)
    : root_(std::move(root)),
      architecture_(architecture),
      caches_(newRegistryCaches()),
      kept_(std::make_shared<sysfacts::Kept>()) {}

LinuxMachine::~LinuxMachine() = default;

sysfacts::Kept::~Kept() = default;

LinuxMachine& linuxMachine() {
  static LinuxMachine instance;
  return instance;
}

// The running machine's locks; every copy of it shares them.
void LinuxMachine::holdLocks() {
  forking::take(caches_->identity.lock());
  forking::take(caches_->serialLock);
  forking::take(kept_->fillLock);
  forking::take(kept_->displayLock);
}
void LinuxMachine::releaseLocks() {
  forking::giveBack(kept_->displayLock);
  forking::giveBack(kept_->fillLock);
  forking::giveBack(caches_->serialLock);
  forking::giveBack(caches_->identity.lock());
}

}  // namespace kvx::platform

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "machine", 900, [] { kvx::platform::linuxMachine().holdLocks(); },
    [] { kvx::platform::linuxMachine().releaseLocks(); });
}  // namespace
