// Mach host calls used for the free-memory figure.
#pragma once

#include "System/MacTypes.h"

typedef mach_port_t host_t;
typedef int host_flavor_t;
typedef int integer_t;
typedef integer_t* host_info_t;
typedef UInt32 mach_msg_type_number_t;

enum : host_flavor_t { HOST_VM_INFO = 2 };
// Counted in 32-bit words, not bytes: 15 words are 60 bytes.
enum : mach_msg_type_number_t { HOST_VM_INFO_COUNT = 15 };

// The virtual-memory statistics record: 15 words, the first the free page count.
struct vm_statistics {
  // A larger count is clamped to 0xFFFFFFFF; host_statistics leaves the other fields 0.
  UInt32 free_count;
  UInt32 active_count;
  UInt32 inactive_count;
  UInt32 wire_count;
  UInt32 zero_fill_count;
  UInt32 reactivations;
  UInt32 pageins;
  UInt32 pageouts;
  UInt32 faults;
  UInt32 cow_faults;
  UInt32 lookups;
  UInt32 hits;
  UInt32 purgeable_count;
  UInt32 purges;
  UInt32 speculative_count;
};
static_assert(sizeof(vm_statistics) == 15 * 4, "statistics record is 15 words");
typedef vm_statistics vm_statistics_data_t;

host_t mach_host_self();
// Leaves pageSize unwritten on failure: a port other than mach_host_self()'s, or no size from the
// machine.
kern_return_t host_page_size(host_t host, UInt32* pageSize);
// On entry count is the buffer's room in words: under 15 gives KERN_FAILURE, and success sets it
// to 15.
kern_return_t host_statistics(host_t host, host_flavor_t flavor, host_info_t info, mach_msg_type_number_t* count);
