// Processor facts of the Linux machine.
#include "linux/linux_machine.h"

namespace kvx::platform {

int LinuxMachine::sysctl(const int*, unsigned, void*, size_t*) { return -1; }
int LinuxMachine::sysctlByName(const char*, void*, size_t*) { return -1; }
CpuidRegisters LinuxMachine::cpuid(uint32_t, uint32_t) { return {}; }
uint32_t LinuxMachine::processorCount() { return 1; }
int16_t LinuxMachine::processorSpeed(ProcessorSpeedKind) { return 0; }

}  // namespace kvx::platform
