// Gestalt on Linux. Linux has no Mac OS version, so the version selectors fail as an unknown
// selector does on the platform.
#include "CoreServices.h"
#include "linux/linux_machine.h"

namespace kvx::platform {

LinuxMachine& linuxMachine() {
  static LinuxMachine instance;
  return instance;
}

int16_t LinuxMachine::gestalt(uint32_t, int32_t*) { return gestaltUndefSelectorErr; }

}  // namespace kvx::platform
