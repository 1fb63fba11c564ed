// The Mach host calls: the host port, the page size and the virtual-memory statistics.
#include <algorithm>
#include <cstring>
#include <limits>

#include "System/mach.h"
#include "machine/machine.h"

namespace {
// The name this stand-in gives the host port; any other port is not a host.
constexpr host_t kHostPort = 0x103;
}  // namespace

host_t mach_host_self() { return kHostPort; }

kern_return_t host_page_size(host_t host, UInt32* pageSize) {
  if (host != kHostPort || !pageSize) return KERN_INVALID_ARGUMENT;
  std::optional<uint32_t> size = kvx::platform::machine().pageSize();
  if (!size) return KERN_FAILURE;
  *pageSize = *size;
  return KERN_SUCCESS;
}

kern_return_t host_statistics(host_t host, host_flavor_t flavor, host_info_t info, mach_msg_type_number_t* count) {
  if (host != kHostPort || !info || !count) return KERN_INVALID_ARGUMENT;
  if (flavor != HOST_VM_INFO) return KERN_INVALID_ARGUMENT;
  if (*count < HOST_VM_INFO_COUNT) return KERN_FAILURE;
  std::optional<uint64_t> freePages = kvx::platform::machine().freePages();
  if (!freePages) return KERN_FAILURE;
  // The free page count, clamped to the record's 32-bit word; the machine gives no other counter,
  // so the others read 0.
  vm_statistics_data_t record{};
  record.free_count = static_cast<UInt32>(std::min<uint64_t>(*freePages, std::numeric_limits<UInt32>::max()));
  std::memcpy(info, &record, sizeof record);
  *count = HOST_VM_INFO_COUNT;
  return KERN_SUCCESS;
}
