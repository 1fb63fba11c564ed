// The names of ARM processor designs, from /proc/cpuinfo's implementer and part numbers
// (arm_names.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvx::platform {
class LinuxMachine;
}

namespace kvx::platform::sysfacts {

// An ARM design as /proc/cpuinfo identifies it ("CPU implementer", "CPU part"), with the first
// processor that has it (when the record says).
struct ArmCoreKind {
  uint32_t implementer = 0, part = 0;
  std::optional<uint32_t> processor;
};
// The kinds of core of /proc/cpuinfo's text, each once, in the order first listed.
std::vector<ArmCoreKind> armCoreKinds(std::string_view cpuinfo);
// A design's name: "ARM Cortex-A72"; without its implementer "Cortex-A72"; a design the table
// does not know "ARM part 0xd8f", an unknown implementer "implementer 0x4f part 0x001".
std::string armCoreName(uint32_t implementer, uint32_t part, bool withImplementer);
// The brand text of the kinds, fastest first by their hardware maximum clock (`maxKHz`, one per
// kind, where known), joined by " + ", the implementer named once for consecutive kinds of the
// same implementer: "ARM Cortex-A76 + Cortex-A55". At most kBrandTextLength ASCII characters.
inline constexpr size_t kBrandTextLength = 47;
std::string armBrand(std::vector<ArmCoreKind> kinds, const std::vector<std::optional<uint64_t>>& maxKHz);

}  // namespace kvx::platform::sysfacts
