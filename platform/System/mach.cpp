// The Mach host calls: the host port, the page size and the virtual-memory statistics.
#include <cstring>

#include "System/mach.h"
#include "machine/machine.h"

namespace {
// The name this stand-in gives the host port; any other port is not a host.
constexpr host_t kHostPort = 0x103;
}  // namespace

host_t mach_host_self() { return kHostPort; }

kern_return_t host_page_size(host_t host, UInt32* pageSize) {
  if (host != kHostPort || !pageSize) return KERN_INVALID_ARGUMENT;
  return kvx::platform::machine().pageSize(pageSize);
}

kern_return_t host_statistics(host_t host, host_flavor_t flavor, host_info_t info, mach_msg_type_number_t* count) {
  if (host != kHostPort || !info || !count) return KERN_INVALID_ARGUMENT;
  if (flavor != HOST_VM_INFO) return KERN_INVALID_ARGUMENT;
  if (*count < HOST_VM_INFO_COUNT) return KERN_FAILURE;
  uint32_t record[HOST_VM_INFO_COUNT] = {};
  kern_return_t result = kvx::platform::machine().vmStatistics(record);
  if (result != KERN_SUCCESS) return result;
  std::memcpy(info, record, sizeof record);
  *count = HOST_VM_INFO_COUNT;
  return KERN_SUCCESS;
}
