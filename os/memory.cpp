// Physical, free and logical memory, in bytes. Every platform word is read as unsigned and
// widened to double before any arithmetic, so no product is limited to 32 bits.
#include "CoreServices/CoreServices.h"
#include "System/mach.h"
#include "host/queries.h"

namespace {
double asUnsigned(SInt32 word) { return static_cast<double>(static_cast<UInt32>(word)); }
}  // namespace

double PhysicalRAM() {
  SInt32 response = 0;
  if (Gestalt(FourCC("ramm"), &response) == noErr) return asUnsigned(response) * 1024.0 * 1024.0;
  if (Gestalt(FourCC("ram "), &response) == noErr) return asUnsigned(response);
  return -1.0;
}

double AvailableRAM() {
  UInt32 pageSize = 4096;
  host_t host = mach_host_self();
  // A failed page-size read writes nothing, and 4096 stands.
  host_page_size(host, &pageSize);
  vm_statistics_data_t statistics;
  mach_msg_type_number_t count = HOST_VM_INFO_COUNT;
  if (host_statistics(host, HOST_VM_INFO, reinterpret_cast<host_info_t>(&statistics), &count) != KERN_SUCCESS)
    return -1.0;
  return static_cast<double>(statistics.free_count) * static_cast<double>(pageSize);
}

double LogicalRAM() {
  SInt32 response = 0;
  if (Gestalt(FourCC("lram"), &response) == noErr) return asUnsigned(response);
  return -1.0;
}
