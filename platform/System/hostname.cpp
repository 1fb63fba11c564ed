// libSystem's gethostname, answered by the machine. This file must not see the C library's
// declaration of the name.
#include "System/unistd_mac.h"
#include "machine/machine.h"

int gethostname(char* name, size_t length) {
  if (!name) return -1;
  return kvx::platform::machine().hostName(name, length);
}
