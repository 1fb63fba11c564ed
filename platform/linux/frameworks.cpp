// The Frameworks folder shipped with the bundle.
#include "linux/linux_machine.h"

namespace kvx::platform {

std::optional<std::string> LinuxMachine::frameworksFolder(int16_t) { return std::nullopt; }

}  // namespace kvx::platform
