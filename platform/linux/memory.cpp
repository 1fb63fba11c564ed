// Memory facts of the Linux machine.
#include "linux/linux_machine.h"

namespace kvx::platform {

int LinuxMachine::pageSize(uint32_t*) { return 5; }
int LinuxMachine::vmStatistics(uint32_t*) { return 5; }

}  // namespace kvx::platform
