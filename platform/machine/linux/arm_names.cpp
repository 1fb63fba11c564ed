// The brand text of an ARM processor. ARM processors carry no brand text of their own; each core
// identifies its design by an implementer and a part number (the MIDR register, which Linux shows
// as "CPU implementer" and "CPU part" in /proc/cpuinfo), and the designs are named here from a
// fixed table. The text enters the machine identifier, so its form never changes: a table row,
// once given, keeps its name.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/linux/arm_names.h"
#include "machine/linux/text.h"

namespace kvx::platform::sysfacts {

namespace {

struct Implementer {
  uint32_t code;
  const char* name;
};

// clang-format off
const Implementer kImplementers[] = {
    {0x41, "ARM"},      {0x42, "Broadcom"},  {0x43, "Cavium"},  {0x44, "DEC"},        {0x46, "Fujitsu"},
    {0x48, "HiSilicon"}, {0x49, "Infineon"}, {0x4d, "Freescale"}, {0x4e, "NVIDIA"},   {0x50, "APM"},
    {0x51, "Qualcomm"}, {0x53, "Samsung"},   {0x56, "Marvell"}, {0x61, "Apple"},      {0x66, "Faraday"},
    {0x69, "Intel"},    {0x6d, "Microsoft"}, {0x70, "Phytium"}, {0xc0, "Ampere"},
};

struct Part {
  uint32_t implementer, part;
  const char* name;
};

const Part kParts[] = {
    // ARM
    {0x41, 0x810, "ARM810"}, {0x41, 0x920, "ARM920"}, {0x41, 0x922, "ARM922"}, {0x41, 0x926, "ARM926"},
    {0x41, 0x940, "ARM940"}, {0x41, 0x946, "ARM946"}, {0x41, 0x966, "ARM966"}, {0x41, 0xa20, "ARM1020"},
    {0x41, 0xa22, "ARM1022"}, {0x41, 0xa26, "ARM1026"}, {0x41, 0xb02, "ARM11 MPCore"}, {0x41, 0xb36, "ARM1136"},
    {0x41, 0xb56, "ARM1156"}, {0x41, 0xb76, "ARM1176"},
    {0x41, 0xc05, "Cortex-A5"}, {0x41, 0xc07, "Cortex-A7"}, {0x41, 0xc08, "Cortex-A8"}, {0x41, 0xc09, "Cortex-A9"},
    {0x41, 0xc0d, "Cortex-A17"}, {0x41, 0xc0e, "Cortex-A17"}, {0x41, 0xc0f, "Cortex-A15"},
    {0x41, 0xc14, "Cortex-R4"}, {0x41, 0xc15, "Cortex-R5"}, {0x41, 0xc17, "Cortex-R7"}, {0x41, 0xc18, "Cortex-R8"},
    {0x41, 0xc20, "Cortex-M0"}, {0x41, 0xc21, "Cortex-M1"}, {0x41, 0xc23, "Cortex-M3"}, {0x41, 0xc24, "Cortex-M4"},
    {0x41, 0xc27, "Cortex-M7"}, {0x41, 0xc60, "Cortex-M0+"},
    {0x41, 0xd01, "Cortex-A32"}, {0x41, 0xd02, "Cortex-A34"}, {0x41, 0xd03, "Cortex-A53"},
    {0x41, 0xd04, "Cortex-A35"}, {0x41, 0xd05, "Cortex-A55"}, {0x41, 0xd06, "Cortex-A65"},
    {0x41, 0xd07, "Cortex-A57"}, {0x41, 0xd08, "Cortex-A72"}, {0x41, 0xd09, "Cortex-A73"},
    {0x41, 0xd0a, "Cortex-A75"}, {0x41, 0xd0b, "Cortex-A76"}, {0x41, 0xd0c, "Neoverse-N1"},
    {0x41, 0xd0d, "Cortex-A77"}, {0x41, 0xd0e, "Cortex-A76AE"}, {0x41, 0xd13, "Cortex-R52"},
    {0x41, 0xd15, "Cortex-R82"}, {0x41, 0xd16, "Cortex-R52+"}, {0x41, 0xd20, "Cortex-M23"},
    {0x41, 0xd21, "Cortex-M33"}, {0x41, 0xd22, "Cortex-M55"}, {0x41, 0xd23, "Cortex-M85"},
    {0x41, 0xd40, "Neoverse-V1"}, {0x41, 0xd41, "Cortex-A78"}, {0x41, 0xd42, "Cortex-A78AE"},
    {0x41, 0xd43, "Cortex-A65AE"}, {0x41, 0xd44, "Cortex-X1"}, {0x41, 0xd46, "Cortex-A510"},
    {0x41, 0xd47, "Cortex-A710"}, {0x41, 0xd48, "Cortex-X2"}, {0x41, 0xd49, "Neoverse-N2"},
    {0x41, 0xd4a, "Neoverse-E1"}, {0x41, 0xd4b, "Cortex-A78C"}, {0x41, 0xd4c, "Cortex-X1C"},
    {0x41, 0xd4d, "Cortex-A715"}, {0x41, 0xd4e, "Cortex-X3"}, {0x41, 0xd4f, "Neoverse-V2"},
    {0x41, 0xd80, "Cortex-A520"}, {0x41, 0xd81, "Cortex-A720"}, {0x41, 0xd82, "Cortex-X4"},
    {0x41, 0xd83, "Neoverse-V3AE"}, {0x41, 0xd84, "Neoverse-V3"}, {0x41, 0xd85, "Cortex-X925"},
    {0x41, 0xd87, "Cortex-A725"}, {0x41, 0xd88, "Cortex-A520AE"}, {0x41, 0xd89, "Cortex-A720AE"},
    {0x41, 0xd8e, "Neoverse-N3"},
    // Broadcom
    {0x42, 0x00f, "Brahma-B15"}, {0x42, 0x100, "Brahma-B53"}, {0x42, 0x516, "ThunderX2"},
    // Cavium
    {0x43, 0x0a0, "ThunderX"}, {0x43, 0x0a1, "ThunderX-88XX"}, {0x43, 0x0a2, "ThunderX-81XX"},
    {0x43, 0x0a3, "ThunderX-83XX"}, {0x43, 0x0af, "ThunderX2-99xx"}, {0x43, 0x0b8, "ThunderX3-T110"},
    // DEC
    {0x44, 0xa10, "SA110"}, {0x44, 0xa11, "SA1100"},
    // Fujitsu
    {0x46, 0x001, "A64FX"},
    // HiSilicon
    {0x48, 0xd01, "TaiShan-v110"}, {0x48, 0xd02, "TaiShan-v120"}, {0x48, 0xd40, "Cortex-A76"},
    {0x48, 0xd41, "Cortex-A77"},
    // NVIDIA
    {0x4e, 0x000, "Denver"}, {0x4e, 0x003, "Denver 2"}, {0x4e, 0x004, "Carmel"},
    // APM
    {0x50, 0x000, "X-Gene"},
    // Qualcomm
    {0x51, 0x001, "Oryon"}, {0x51, 0x00f, "Scorpion"}, {0x51, 0x02d, "Scorpion"}, {0x51, 0x04d, "Krait"},
    {0x51, 0x06f, "Krait"}, {0x51, 0x201, "Kryo"}, {0x51, 0x205, "Kryo"}, {0x51, 0x211, "Kryo"},
    {0x51, 0x800, "Kryo 2XX Gold"}, {0x51, 0x801, "Kryo 2XX Silver"}, {0x51, 0x802, "Kryo 3XX Gold"},
    {0x51, 0x803, "Kryo 3XX Silver"}, {0x51, 0x804, "Kryo 4XX Gold"}, {0x51, 0x805, "Kryo 4XX Silver"},
    {0x51, 0xc00, "Falkor"}, {0x51, 0xc01, "Saphira"},
    // Samsung
    {0x53, 0x001, "Exynos-M1"}, {0x53, 0x002, "Exynos-M3"}, {0x53, 0x003, "Exynos-M4"},
    {0x53, 0x004, "Exynos-M5"},
    // Marvell
    {0x56, 0x131, "Feroceon 88FR131"}, {0x56, 0x581, "PJ4/PJ4b"}, {0x56, 0x584, "PJ4B-MP"},
    // Apple
    {0x61, 0x020, "Icestorm-A14"}, {0x61, 0x021, "Firestorm-A14"}, {0x61, 0x022, "Icestorm-M1"},
    {0x61, 0x023, "Firestorm-M1"}, {0x61, 0x024, "Icestorm-M1-Pro"}, {0x61, 0x025, "Firestorm-M1-Pro"},
    {0x61, 0x028, "Icestorm-M1-Max"}, {0x61, 0x029, "Firestorm-M1-Max"}, {0x61, 0x030, "Blizzard-A15"},
    {0x61, 0x031, "Avalanche-A15"}, {0x61, 0x032, "Blizzard-M2"}, {0x61, 0x033, "Avalanche-M2"},
    // Faraday
    {0x66, 0x526, "FA526"}, {0x66, 0x626, "FA626"},
    // Intel
    {0x69, 0x200, "i80200"}, {0x69, 0x210, "PXA250A"}, {0x69, 0x212, "PXA210A"}, {0x69, 0x242, "i80321-400"},
    {0x69, 0x243, "i80321-600"}, {0x69, 0x290, "PXA250B/PXA26x"}, {0x69, 0x292, "PXA210B"},
    {0x69, 0x2c2, "i80321-400-B0"}, {0x69, 0x2c3, "i80321-600-B0"}, {0x69, 0x2d0, "PXA250C/PXA255/PXA26x"},
    {0x69, 0x2d2, "PXA210C"}, {0x69, 0x411, "PXA27x"}, {0x69, 0x41c, "IPX425-533"},
    {0x69, 0x41d, "IPX425-400"}, {0x69, 0x41f, "IPX425-266"}, {0x69, 0x682, "PXA32x"},
    {0x69, 0x683, "PXA930/PXA935"}, {0x69, 0x688, "PXA30x"}, {0x69, 0x689, "PXA31x"},
    {0x69, 0xb11, "SA1110"}, {0x69, 0xc12, "IPX1200"},
    // Microsoft
    {0x6d, 0xd49, "Azure-Cobalt-100"},
    // Phytium
    {0x70, 0x303, "FTC310"}, {0x70, 0x660, "FTC660"}, {0x70, 0x661, "FTC661"}, {0x70, 0x662, "FTC662"},
    {0x70, 0x663, "FTC663"}, {0x70, 0x664, "FTC664"}, {0x70, 0x862, "FTC862"},
    // Ampere
    {0xc0, 0xac3, "Ampere-1"}, {0xc0, 0xac4, "Ampere-1a"},
};
// clang-format on

// The design table's rank of a design, which orders a board's designs in its brand text: the
// efficiency designs (rank 0) after the performance ones (rank 1, every design not listed here),
// the prime designs (rank 2) first. Fixed, so the brand never depends on which cores are on line
// or how fast they run now.
struct Ranked {
  uint32_t implementer, part;
};
const Ranked kEfficient[] = {
    {0x41, 0xc05}, {0x41, 0xc07}, {0x41, 0xd01}, {0x41, 0xd02}, {0x41, 0xd03}, {0x41, 0xd04}, {0x41, 0xd05},
    {0x41, 0xd46}, {0x41, 0xd80}, {0x41, 0xd88}, {0x42, 0x100}, {0x51, 0x801}, {0x51, 0x803}, {0x51, 0x805},
    {0x61, 0x020}, {0x61, 0x022}, {0x61, 0x024}, {0x61, 0x028}, {0x61, 0x030}, {0x61, 0x032},
};
const Ranked kPrime[] = {
    {0x41, 0xd44}, {0x41, 0xd48}, {0x41, 0xd4c}, {0x41, 0xd4e}, {0x41, 0xd82}, {0x41, 0xd85},
};

// The vendors of the device tree's "compatible" names of cores ("arm,cortex-a76"), whose model
// part is the design table's name of the part.
struct CompatibleVendor {
  std::string_view vendor;
  uint32_t implementer;
};
const CompatibleVendor kCompatibleVendors[] = {
    {"arm", 0x41},  {"brcm", 0x42},    {"cavium", 0x43},  {"nvidia", 0x4e},  {"apm", 0x50},
    {"qcom", 0x51}, {"samsung", 0x53}, {"marvell", 0x56}, {"phytium", 0x70}, {"ampere", 0xc0},
};

// A name without case, blanks or dashes: "Cortex-A76" and "cortex-a76" are one.
std::string folded(std::string_view name) {
  std::string out;
  for (char c : name)
    if (c != '-' && c != ' ' && c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

const char* implementerName(uint32_t code) {
  for (const Implementer& i : kImplementers)
    if (i.code == code) return i.name;
  return nullptr;
}

const char* partName(uint32_t implementer, uint32_t part) {
  for (const Part& p : kParts)
    if (p.implementer == implementer && p.part == part) return p.name;
  return nullptr;
}

// A number as /proc/cpuinfo writes it ("0x41", "0xd08"; decimal taken too); nullopt otherwise.
std::optional<uint32_t> cpuinfoNumber(std::string_view text) {
  text = trimmed(text);
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    if (digit >= base) return std::nullopt;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
  }
  return value;
}

// The value of a "key : value" line whose key is `key`, or nullopt.
std::optional<std::string_view> field(std::string_view line, std::string_view key) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || trimmed(line.substr(0, colon)) != key) return std::nullopt;
  return line.substr(colon + 1);
}

std::string hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

}  // namespace

std::vector<ArmCoreKind> armCoreKinds(std::string_view cpuinfo) {
  std::vector<ArmCoreKind> kinds;
  // One record per processor, records apart by a blank line; an old 32-bit kernel gives one
  // identity block for the whole machine, without a processor number.
  std::optional<uint32_t> processor, implementer, part;
  auto endRecord = [&] {
    if (implementer && part && *implementer <= 0xff && *part <= 0xfff) {
      auto same = [&](const ArmCoreKind& k) { return k.implementer == *implementer && k.part == *part; };
      if (std::find_if(kinds.begin(), kinds.end(), same) == kinds.end())
        kinds.push_back({*implementer, *part, processor});
    }
    processor = implementer = part = std::nullopt;
  };
  for (std::string_view line : lines(cpuinfo)) {
    if (trimmed(line).empty()) {
      endRecord();
      continue;
    }
    if (auto v = field(line, "processor")) processor = cpuinfoNumber(*v);
    else if (auto v = field(line, "CPU implementer")) implementer = cpuinfoNumber(*v);
    else if (auto v = field(line, "CPU part")) part = cpuinfoNumber(*v);
  }
  endRecord();
  return kinds;
}

std::string armCoreName(uint32_t implementer, uint32_t part, bool withImplementer) {
  const char* maker = implementerName(implementer);
  const char* design = maker ? partName(implementer, part) : nullptr;
  std::string name;
  if (withImplementer) name = maker ? std::string(maker) + " " : "implementer " + hex(implementer, 2) + " ";
  name += design ? std::string(design) : "part " + hex(part, 3);
  return name;
}

int armCoreRank(uint32_t implementer, uint32_t part) {
  for (const Ranked& r : kEfficient)
    if (r.implementer == implementer && r.part == part) return 0;
  for (const Ranked& r : kPrime)
    if (r.implementer == implementer && r.part == part) return 2;
  return 1;
}

std::optional<ArmCoreKind> armKindOfCompatible(std::string_view compatible) {
  size_t comma = compatible.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view vendor = compatible.substr(0, comma);
  std::string model = folded(compatible.substr(comma + 1));
  for (const CompatibleVendor& v : kCompatibleVendors) {
    if (vendor != v.vendor) continue;
    for (const Part& p : kParts)
      if (p.implementer == v.implementer && folded(p.name) == model)
        return ArmCoreKind{p.implementer, p.part, std::nullopt};
  }
  return std::nullopt;
}

std::optional<ArmCoreKind> armKindOfMidr(std::string_view text) {
  text = trimmed(text);
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X') || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text.substr(2)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  // MIDR: implementer in bits 31-24, part number in bits 15-4.
  return ArmCoreKind{static_cast<uint32_t>(value >> 24 & 0xff), static_cast<uint32_t>(value >> 4 & 0xfff),
                     std::nullopt};
}

std::string armBrand(std::vector<ArmCoreKind> kinds) {
  // Each kind once, in a fixed order that no state of the machine changes: the design table's
  // rank (prime, then performance, then efficiency designs), then the higher part number (the
  // later design), then the implementer.
  std::vector<ArmCoreKind> distinct;
  for (const ArmCoreKind& k : kinds) {
    auto same = [&](const ArmCoreKind& d) { return d.implementer == k.implementer && d.part == k.part; };
    if (std::find_if(distinct.begin(), distinct.end(), same) == distinct.end()) distinct.push_back(k);
  }
  std::sort(distinct.begin(), distinct.end(), [](const ArmCoreKind& a, const ArmCoreKind& b) {
    int ra = armCoreRank(a.implementer, a.part), rb = armCoreRank(b.implementer, b.part);
    if (ra != rb) return ra > rb;
    if (a.part != b.part) return a.part > b.part;
    return a.implementer < b.implementer;
  });
  std::string brand;
  const ArmCoreKind* previous = nullptr;
  for (const ArmCoreKind& k : distinct) {
    bool sameMaker = previous && previous->implementer == k.implementer;
    std::string next = (previous ? " + " : "") + armCoreName(k.implementer, k.part, !sameMaker);
    // The brand area holds 47 characters and its end: a kind that no longer fits is left out.
    if (brand.size() + next.size() > kBrandTextLength) break;
    brand += next;
    previous = &k;
  }
  return brand;
}

}  // namespace kvx::platform::sysfacts
