// sysctl and sysctlbyname, read-only, answered by the machine. This file must not see the C
// library's declarations of these names.
#include "System/sysctl.h"
#include "machine/machine.h"

int sysctl(int* name, unsigned int nameLength, void* oldValue, size_t* oldLength, void* newValue, size_t newLength) {
  // The stand-in sets nothing: a write is refused as the kernel refuses an unwritable value.
  if (!name || !oldLength || newValue || newLength) return -1;
  return kvx::platform::machine().sysctl(name, nameLength, oldValue, oldLength);
}

int sysctlbyname(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength) {
  if (!name || !oldLength || newValue || newLength) return -1;
  return kvx::platform::machine().sysctlByName(name, oldValue, oldLength);
}
