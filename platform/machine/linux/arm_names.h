// The names of ARM processor designs, from their implementer and part numbers (/proc/cpuinfo, the
// MIDR registers) or the device tree's names of cores (arm_names.cpp).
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
// The design table's fixed rank of a design: 2 for prime designs (Cortex-X), 0 for efficiency
// designs (Cortex-A55, Kryo Silver, Icestorm), 1 for every other.
int armCoreRank(uint32_t implementer, uint32_t part);
// The kind that a device tree's "compatible" name of a core gives ("arm,cortex-a55"); nullopt for
// a name the design table does not hold.
std::optional<ArmCoreKind> armKindOfCompatible(std::string_view compatible);
// The kind of a MIDR_EL1 register as sysfs shows it ("0x00000000410fd0b1").
std::optional<ArmCoreKind> armKindOfMidr(std::string_view text);
// The brand text of the kinds, each once, in the design table's fixed order (highest rank first,
// then the higher part number), joined by " + ", the implementer named once for consecutive kinds
// of the same implementer: "ARM Cortex-A76 + Cortex-A55". At most kBrandTextLength ASCII
// characters.
inline constexpr size_t kBrandTextLength = 47;
std::string armBrand(std::vector<ArmCoreKind> kinds);

// The designs of every present core of an ARM machine, appended to `kinds`: the device tree
// names each core, on line or not (cpus/cpu@N/compatible); the MIDR registers in sysfs and
// /proc/cpuinfo name the online ones. False when the designs cannot be known yet: /proc/cpuinfo
// cannot be read and the device tree does not name every core. `sources`, if given, says what
// each source named.
struct ArmCoreSources {
  size_t treeCores = 0, treeNamed = 0;  // the device tree's cores, and those the table names
  size_t midrCores = 0;                 // the online cores whose MIDR register sysfs shows
  bool cpuinfo = false;                 // whether /proc/cpuinfo was read
};
bool armCoreKindsPresent(LinuxMachine& m, std::vector<ArmCoreKind>& kinds, ArmCoreSources* sources = nullptr);

}  // namespace kvx::platform::sysfacts
