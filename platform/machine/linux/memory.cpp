// Memory facts of the Linux machine: total RAM, the page size and the free page count, all from
// the kernel's counters (sysinfo) rather than from /proc/meminfo.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "System/MacTypes.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/memory.h"
#include "machine/linux/text.h"

namespace kvx::platform {

std::optional<uint64_t> sysfacts::totalRamBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return static_cast<uint64_t>(info.totalram) * unit;
}

int LinuxMachine::pageSize(uint32_t* size) {
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || static_cast<unsigned long>(page) > std::numeric_limits<uint32_t>::max()) return KERN_FAILURE;
  *size = static_cast<uint32_t>(page);
  return KERN_SUCCESS;
}

// Word 0 is the free page count: sysinfo's free RAM, which is the kernel's free-page counter
// (the one /proc/meminfo shows as MemFree), in pages; a count beyond 32 bits is clamped to
// 0xFFFFFFFF. The other counters (active, inactive, wired, faults, page-ins, ...) read 0: no
// answer uses them, and reading /proc/meminfo for them would cost twenty times the free count.
int LinuxMachine::vmStatistics(uint32_t record[15]) {
  uint32_t page = 0;
  if (pageSize(&page) != 0) return KERN_FAILURE;
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return KERN_FAILURE;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  uint64_t freeBytes = sysfacts::saturatingProduct(static_cast<uint64_t>(info.freeram), unit);
  std::fill(record, record + 15, 0u);
  record[0] = static_cast<uint32_t>(std::min<uint64_t>(freeBytes / page, std::numeric_limits<uint32_t>::max()));
  return KERN_SUCCESS;
}

}  // namespace kvx::platform
