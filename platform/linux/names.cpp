// User, computer and host names of the Linux machine.
#include "linux/linux_machine.h"

namespace kvx::platform {

std::optional<std::string> LinuxMachine::userName(bool) { return std::nullopt; }
std::optional<std::string> LinuxMachine::machineName() { return std::nullopt; }
int LinuxMachine::hostName(char*, size_t) { return -1; }

}  // namespace kvx::platform
