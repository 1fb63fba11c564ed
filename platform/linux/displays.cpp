// The Linux machine's active displays.
#include "linux/linux_machine.h"

namespace kvx::platform {

std::vector<Display> LinuxMachine::displays() { return {}; }

}  // namespace kvx::platform
