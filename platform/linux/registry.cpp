// The I/O registry built from the Linux machine.
#include "linux/linux_machine.h"

namespace kvx::platform {

Registry LinuxMachine::registry() { return {}; }

}  // namespace kvx::platform
