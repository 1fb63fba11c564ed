// The Linux machine's memory size (memory.cpp).
#pragma once

#include <cstdint>
#include <optional>

namespace kvx::platform::sysfacts {

// Total usable RAM in bytes (sysinfo).
std::optional<uint64_t> totalRamBytes();

}  // namespace kvx::platform::sysfacts
