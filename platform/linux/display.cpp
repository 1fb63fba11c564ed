// Displays, OpenGL and the Frameworks folder of the Linux machine.
#include "linux/linux_machine.h"

namespace kvx::platform {

std::vector<Display> LinuxMachine::displays() { return {}; }
bool LinuxMachine::hasAcceleratedPixelFormat(uint32_t) { return false; }
bool LinuxMachine::canCreateContext() { return false; }
std::string LinuxMachine::glExtensions() { return {}; }
std::optional<std::string> LinuxMachine::frameworksFolder(int16_t) { return std::nullopt; }

}  // namespace kvx::platform
