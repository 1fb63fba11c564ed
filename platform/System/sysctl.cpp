// sysctl and sysctlbyname, read-only, answered by the machine. This file must not see the C
// library's declarations of these names.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "System/sysctl.h"
#include "machine/machine.h"

namespace {

// A 32-bit value into the caller's buffer: -1 when the machine lacks it or the buffer is too small;
// a null buffer asks for the value's size.
int answer(std::optional<int32_t> value, void* out, size_t* size) {
  if (!value) return -1;
  if (!out) {
    *size = sizeof *value;
    return 0;
  }
  if (*size < sizeof *value) return -1;
  std::memcpy(out, &*value, sizeof *value);
  *size = sizeof *value;
  return 0;
}

}  // namespace

int sysctl(int* name, unsigned int nameLength, void* oldValue, size_t* oldLength, void* newValue, size_t newLength) {
  // The stand-in sets nothing: a write is refused as the kernel refuses an unwritable value.
  if (!name || !oldLength || newValue || newLength) return -1;
  if (nameLength != 2 || name[0] != CTL_HW || name[1] != HW_NCPU) return -1;
  std::optional<uint32_t> count = kvx::platform::machine().processorCount();
  if (!count) return -1;
  return answer(static_cast<int32_t>(*count), oldValue, oldLength);
}

int sysctlbyname(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength) {
  if (!name || !oldLength || newValue || newLength) return -1;
  std::string_view key(name);
  if (key == "hw.cputype") return answer(kvx::platform::machine().machCpuType(), oldValue, oldLength);
  if (key == "hw.cpusubtype") return answer(kvx::platform::machine().machCpuSubtype(), oldValue, oldLength);
  return -1;
}
