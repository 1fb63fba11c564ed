// libSystem's gethostname, answered by the machine. This file must not see the C library's
// declaration of the name.
#include <algorithm>
#include <cstring>

#include "System/unistd_mac.h"
#include "machine/machine.h"

// The name and its terminating zero, as much as fits; -1 when the machine has no name or the
// buffer is too small for it (what fits is still written).
int gethostname(char* name, size_t length) {
  if (!name) return -1;
  std::optional<std::string> host = kvx::platform::machine().hostName();
  if (!host) return -1;
  std::memcpy(name, host->c_str(), std::min(length, host->size() + 1));
  return host->size() < length ? 0 : -1;
}
