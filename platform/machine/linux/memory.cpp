// Memory facts of the Linux machine: total RAM, the page size and the free page count, all from
// the kernel's counters (sysinfo) rather than from /proc/meminfo.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <limits>

#include "machine/linux/linux_machine.h"
#include "machine/linux/text.h"

namespace kvx::platform {

std::optional<uint64_t> LinuxMachine::physicalMemoryBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return static_cast<uint64_t>(info.totalram) * unit;
}

std::optional<uint32_t> LinuxMachine::pageSize() {
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || static_cast<unsigned long>(page) > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(page);
}

// sysinfo's free RAM, which is the kernel's free-page counter (the one /proc/meminfo shows as
// MemFree), in pages. The machine gives no other counter (active, inactive, wired, faults,
// page-ins, ...): no answer uses them, and reading /proc/meminfo for them would cost twenty times
// the free count.
std::optional<uint64_t> LinuxMachine::freePages() {
  std::optional<uint32_t> page = pageSize();
  if (!page) return std::nullopt;
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  uint64_t freeBytes = sysfacts::saturatingProduct(static_cast<uint64_t>(info.freeram), unit);
  return freeBytes / *page;
}

}  // namespace kvx::platform
