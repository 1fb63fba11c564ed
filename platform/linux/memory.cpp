// Memory facts of the Linux machine: total RAM, the page size and the free page count.
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "linux/linux_machine.h"
#include "linux/sysfacts.h"
#include "linux/text.h"

namespace kvx::platform {

std::optional<uint64_t> sysfacts::totalRamBytes() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  return static_cast<uint64_t>(info.totalram) * unit;
}

int LinuxMachine::pageSize(uint32_t* size) {
  long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || static_cast<unsigned long>(page) > std::numeric_limits<uint32_t>::max()) return 5;  // KERN_FAILURE
  *size = static_cast<uint32_t>(page);
  return 0;
}

namespace {

// A "Name:   1234 kB" line of /proc/meminfo, in bytes; a figure beyond 64 bits saturates.
std::optional<uint64_t> meminfoBytes(std::string_view content, std::string_view name) {
  for (std::string_view line : lines(content)) {
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    std::string number(line.substr(name.size() + 1));
    char* rest = nullptr;
    unsigned long long value = std::strtoull(number.c_str(), &rest, 10);
    if (rest == number.c_str()) return std::nullopt;
    std::string_view unit(rest);
    unit.remove_prefix(std::min(unit.find_first_not_of(' '), unit.size()));
    if (unit.substr(0, 2) == "kB") return sysfacts::saturatingProduct(value, 1024);
    return static_cast<uint64_t>(value);
  }
  return std::nullopt;
}

// A page count as the record's 32-bit word; a count beyond 32 bits is clamped to 0xFFFFFFFF.
uint32_t pages(uint64_t bytes, uint32_t pageSize) {
  return static_cast<uint32_t>(std::min<uint64_t>(bytes / pageSize, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// Word 0 is the free page count (MemFree); words 1 and 2 the active and inactive pages. The
// counters Linux does not keep in the platform's sense (wired, faults, page-ins, ...) read 0.
int LinuxMachine::vmStatistics(uint32_t record[15]) {
  uint32_t page = 0;
  if (pageSize(&page) != 0) return 5;
  std::optional<std::string> meminfo = read("/proc/meminfo", bounds::kProcTable);
  if (!meminfo) return 5;
  std::optional<uint64_t> freeBytes = meminfoBytes(*meminfo, "MemFree");
  if (!freeBytes) return 5;
  std::fill(record, record + 15, 0u);
  record[0] = pages(*freeBytes, page);
  if (auto active = meminfoBytes(*meminfo, "Active")) record[1] = pages(*active, page);
  if (auto inactive = meminfoBytes(*meminfo, "Inactive")) record[2] = pages(*inactive, page);
  return 0;
}

}  // namespace kvx::platform
