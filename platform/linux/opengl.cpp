// Hardware-accelerated OpenGL on the Linux machine.
#include "linux/linux_machine.h"

namespace kvx::platform {

bool LinuxMachine::hasAcceleratedPixelFormat(uint32_t) { return false; }
bool LinuxMachine::canCreateContext() { return false; }
std::string LinuxMachine::glExtensions() { return {}; }

}  // namespace kvx::platform
