// ARM machines as the Linux machine sees them, over trees of their files, on every build: the
// designs named from /proc/cpuinfo, the fastest processor's clocks, and whole boards (a single-
// board computer, a server, a big.LITTLE board) with every answer they must give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "host/queries.h"
#include "machine/linux/arm_names.h"
#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;
using kvx::platform::Architecture;
namespace sysfacts = kvx::platform::sysfacts;

// ---------------------------------------------------------------------------------------------
// Naming the designs

std::string brandOf(const std::vector<std::pair<uint32_t, uint32_t>>& kinds) {
  std::vector<sysfacts::ArmCoreKind> list;
  for (auto [implementer, part] : kinds) list.push_back({implementer, part, std::nullopt});
  return sysfacts::armBrand(list);
}

// The designs in the design table's fixed rank, whatever order they are found in: no clock, and
// no state of the machine, orders them.
TEST(ArmBrand, DesignsNamedFromTheTableInTheirFixedRank) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> kinds;
    std::string brand;
  };
  // The implementer is written once, in front, when all designs share it, and before each design
  // when they differ. The limit at work: "ARM Cortex-X4 + Cortex-A720 + Cortex-A520" has 41
  // characters, and " + Cortex-A510" would make 55, more than 47, so the fourth design goes. Two
  // unknown implementers would take 27 + 3 + 27 = 57, so one remains.
  const Case cases[] = {
      {"one design", {{0x41, 0xd08}}, "ARM Cortex-A72"},
      {"a server design", {{0x41, 0xd0c}}, "ARM Neoverse-N1"},
      {"32-bit boards' designs", {{0x41, 0xc07}}, "ARM Cortex-A7"},
      {"the newest designs", {{0x41, 0xd85}}, "ARM Cortex-X925"},
      {"another implementer", {{0xc0, 0xac3}}, "Ampere Ampere-1"},
      {"Apple", {{0x61, 0x023}}, "Apple Firestorm-M1"},
      {"Qualcomm", {{0x51, 0x804}}, "Qualcomm Kryo 4XX Gold"},
      {"0x51/0x800 (Kryo 2XX Gold, and Falkor V1's engineering samples) keeps its name",
       {{0x51, 0x800}},
       "Qualcomm Kryo 2XX Gold"},
      {"HiSilicon's own part numbers", {{0x48, 0xd01}}, "HiSilicon TaiShan-v110"},
      {"a part the table does not know", {{0x41, 0xdff}}, "ARM part 0xdff"},
      {"an implementer the table does not know", {{0x7a, 0x001}}, "implementer 0x7a part 0x001"},
      {"a known part number of another implementer is not ARM's", {{0x51, 0xd08}}, "Qualcomm part 0xd08"},
      {"the performance design before the efficiency one",
       {{0x41, 0xd05}, {0x41, 0xd0b}},
       "ARM Cortex-A76 + Cortex-A55"},
      {"found the other way round: the same text", {{0x41, 0xd0b}, {0x41, 0xd05}}, "ARM Cortex-A76 + Cortex-A55"},
      {"an older pair", {{0x41, 0xd03}, {0x41, 0xd09}}, "ARM Cortex-A73 + Cortex-A53"},
      {"a design found twice is named once",
       {{0x41, 0xd03}, {0x41, 0xd09}, {0x41, 0xd03}},
       "ARM Cortex-A73 + Cortex-A53"},
      {"three designs: prime, performance, efficiency",
       {{0x41, 0xd46}, {0x41, 0xd4d}, {0x41, 0xd4e}},
       "ARM Cortex-X3 + Cortex-A715 + Cortex-A510"},
      {"Apple's two designs", {{0x61, 0x022}, {0x61, 0x023}}, "Apple Firestorm-M1 + Icestorm-M1"},
      {"implementers differ: each named", {{0x41, 0xd05}, {0x51, 0x804}}, "Qualcomm Kryo 4XX Gold + ARM Cortex-A55"},
      {"an unknown part ranks with the performance designs",
       {{0x41, 0xd05}, {0x41, 0xdfe}},
       "ARM part 0xdfe + Cortex-A55"},
      {"one rank: the higher part number first", {{0x41, 0xd0b}, {0x41, 0xd41}}, "ARM Cortex-A78 + Cortex-A76"},
      // At most 47 characters and the area's end: a design that no longer fits is left out whole.
      {"a fourth design that does not fit",
       {{0x41, 0xd46}, {0x41, 0xd80}, {0x41, 0xd81}, {0x41, 0xd82}},
       "ARM Cortex-X4 + Cortex-A720 + Cortex-A520"},
      {"unknown implementers that do not all fit", {{0x7a, 0x001}, {0x7b, 0x002}}, "implementer 0x7b part 0x002"},
      {"no design", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string brand = brandOf(c.kinds);
    EXPECT_EQ(brand, c.brand);
    // 47 leaves room for the terminating zero in the 48 bytes that cpuid has for a brand string.
    EXPECT_LE(brand.size(), 47u);
    for (char ch : brand) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << brand;
  }
}

// The device tree's names of cores and the MIDR registers' numbers name the same designs as
// /proc/cpuinfo does.
TEST(ArmBrand, DesignsFromTheDeviceTreeAndTheMidrRegisters) {
  // A name counts only with its vendor in front and a known core behind it: "cortex-a53" alone
  // gives nothing, and neither does "arm,armv8", which names an architecture and no design.
  const std::pair<const char*, std::optional<std::pair<uint32_t, uint32_t>>> compatibles[] = {
      {"arm,cortex-a55", std::pair{0x41u, 0xd05u}},
      {"arm,cortex-a76", std::pair{0x41u, 0xd0bu}},
      {"arm,neoverse-n1", std::pair{0x41u, 0xd0cu}},
      {"arm,cortex-x1c", std::pair{0x41u, 0xd4cu}},
      {"nvidia,carmel", std::pair{0x4eu, 0x004u}},
      {"arm,armv8", std::nullopt},
      {"arm,cortex-a99", std::nullopt},
      {"qcom,kryo485", std::nullopt},
      {"cortex-a53", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, kind] : compatibles) {
    std::optional<sysfacts::ArmCoreKind> found = sysfacts::armKindOfCompatible(text);
    EXPECT_EQ(found.has_value(), kind.has_value()) << text;
    if (found && kind) {
      EXPECT_EQ(std::pair(found->implementer, found->part), *kind) << text;
    }
  }
  // The register holds the implementer in bits 31-24 and the part in bits 15-4: 0x412fd050 gives
  // 0x41 and 0xd05, while variant 2, architecture 0xf and revision 0 play no part. The refused
  // texts lack the 0x, have no digits, have letters that are not hexadecimal, or have more than
  // the 16 digits of a 64-bit register, even though the extra ones are zeros.
  const std::pair<const char*, std::optional<std::pair<uint32_t, uint32_t>>> midrs[] = {
      {"0x00000000412fd050\n", std::pair{0x41u, 0xd05u}},
      {"0x00000000414fd0b0", std::pair{0x41u, 0xd0bu}},
      {"0x00000000511f8040\n", std::pair{0x51u, 0x804u}},
      {"412fd050", std::nullopt},
      {"0x", std::nullopt},
      {"0xzz", std::nullopt},
      {"0x0000000000000000412fd050", std::nullopt},
  };
  for (const auto& [text, kind] : midrs) {
    std::optional<sysfacts::ArmCoreKind> found = sysfacts::armKindOfMidr(text);
    EXPECT_EQ(found.has_value(), kind.has_value()) << text;
    if (found && kind) {
      EXPECT_EQ(std::pair(found->implementer, found->part), *kind) << text;
    }
  }
}

TEST(ArmBrand, EveryNameOfTheTableIsShortPrintableAscii) {
  // The longest names fit with the implementer; every implementer and part number is tried.
  for (uint32_t implementer = 0; implementer <= 0xff; ++implementer)
    for (uint32_t part = 0; part <= 0xfff; ++part) {
      std::string name = sysfacts::armCoreName(implementer, part, true);
      ASSERT_LE(name.size(), 47u) << name;
      for (char ch : name) ASSERT_TRUE(ch >= 0x20 && ch < 0x7f) << name;
    }
}

TEST(ArmBrand, DesignsReadFromCpuinfoRecords) {
  // Holds the same three values as ArmCoreKind, with the comparison that EXPECT_EQ on the vectors
  // needs.
  struct Kind {
    uint32_t implementer, part;
    // Empty when the design's block has no processor line of its own, as in the old kernel's
    // single block.
    std::optional<uint32_t> processor;
    bool operator==(const Kind& o) const {
      return implementer == o.implementer && part == o.part && processor == o.processor;
    }
  };
  struct Case {
    const char* what;
    std::string cpuinfo;
    std::vector<Kind> kinds;
  };
  // Has no processor line, so each case puts its own number in front; the empty line at the end
  // closes the record.
  const std::string a55 =
      "BogoMIPS\t: 48.00\nFeatures\t: fp asimd\nCPU implementer\t: 0x41\nCPU architecture: 8\n"
      "CPU variant\t: 0x2\nCPU part\t: 0xd05\nCPU revision\t: 0\n\n";
  const std::string a76 =
      "BogoMIPS\t: 48.00\nCPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: 0x4\n"
      "CPU part\t: 0xd0b\nCPU revision\t: 0\n\n";
  // A design is kept with its first processor only, so processors 0, 1, 4 and 5 give two kinds, at
  // 0 and 4. Implementer and part must both be there, with 0x in front and in range: 0x141 needs
  // more than 8 bits and 0x1d03 more than 12. Upper-case digits, carriage returns and blanks
  // around the values do no harm.
  const Case cases[] = {
      {"a big.LITTLE board: each design once, with its first processor",
       "processor\t: 0\n" + a55 + "processor\t: 1\n" + a55 + "processor\t: 4\n" + a76 + "processor\t: 5\n" + a76,
       {{0x41, 0xd05, 0}, {0x41, 0xd0b, 4}}},
      {"a 32-bit kernel's records",
       "processor\t: 0\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nBogoMIPS\t: 38.40\nCPU implementer\t: 0x41\n"
       "CPU architecture: 7\nCPU variant\t: 0x0\nCPU part\t: 0xd03\nCPU revision\t: 4\n\n"
       "processor\t: 1\nmodel name\t: ARMv7 Processor rev 4 (v7l)\nCPU implementer\t: 0x41\nCPU part\t: 0xd03\n\n"
       "Hardware\t: BCM2835\nRevision\t: a02082\nSerial\t\t: 00000000a1b2c3d4\n",
       {{0x41, 0xd03, 0}}},
      {"an old kernel's one block for the whole machine",
       "Processor\t: ARMv7 Processor rev 10 (v7l)\nprocessor\t: 0\nBogoMIPS\t: 790.52\n\nprocessor\t: 1\n"
       "BogoMIPS\t: 790.52\n\nFeatures\t: swp half thumb\nCPU implementer\t: 0x41\nCPU architecture: 7\n"
       "CPU variant\t: 0x2\nCPU part\t: 0xc09\nCPU revision\t: 10\n\nHardware\t: Freescale i.MX 6Quad\n",
       {{0x41, 0xc09, std::nullopt}}},
      {"an x86 machine's records name no design",
       "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 85\ncpu MHz\t\t: 2400.000\n\n",
       {}},
      {"a record without its part names nothing", "processor\t: 0\nCPU implementer\t: 0x41\n\n", {}},
      {"figures that are not numbers name nothing",
       "processor\t: 0\nCPU implementer\t: 0xZZ\nCPU part\t: 0xd03\n\nprocessor\t: 1\nCPU implementer\t: 0x41\n"
       "CPU part\t: d03\n\n",
       {}},
      {"figures out of the register's range name nothing", "CPU implementer\t: 0x141\nCPU part\t: 0x1d03\n", {}},
      {"no line end at the end", "processor\t: 0\nCPU implementer\t: 0x41\nCPU part\t: 0xd08", {{0x41, 0xd08, 0}}},
      {"carriage returns and blanks",
       "processor : 2\r\nCPU implementer :   0x41 \r\nCPU part : 0xD0C\r\n",
       {{0x41, 0xd0c, 2}}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Kind> found;
    for (const sysfacts::ArmCoreKind& k : sysfacts::armCoreKinds(c.cpuinfo))
      found.push_back({k.implementer, k.part, k.processor});
    EXPECT_EQ(found, c.kinds);
  }
}

// ---------------------------------------------------------------------------------------------
// Whole machines

// The cpuinfo records of `count` processors from `first` of one design, as an arm64 kernel
// writes them.
std::string armRecords(int first, int count, const char* part, const char* variant = "0x0") {
  // Numbers run from first, so armRecords(0, 4, ...) + armRecords(4, 4, ...) makes one file with
  // processors 0 to 7; the empty line after each record lets them be joined.
  std::string text;
  for (int i = first; i < first + count; ++i)
    text += "processor\t: " + std::to_string(i) +
            "\nBogoMIPS\t: 108.00\nFeatures\t: fp asimd evtstrm aes crc32\n"
            "CPU implementer\t: 0x41\nCPU architecture: 8\nCPU variant\t: " +
            variant + "\nCPU part\t: " + part + "\nCPU revision\t: 3\n\n";
  return text;
}

// The clocks are in kHz, as in the kernel's files: "1400000" is 1400 MHz. They are texts and not
// numbers so that a case can write an unreadable one, such as "fast"; nullopt leaves the file out.
struct Policy {
  int first, count;  // its processors
  std::optional<std::string> maximum, current, minimum;
};

// A cpufreq policy folder for its processors, each processor's cpufreq a link to it, as the
// kernel shows them.
void addPolicy(const Tree& tree, const Policy& p) {
  const std::string folder = "/sys/devices/system/cpu/cpufreq/policy" + std::to_string(p.first);
  tree.folder(folder);
  if (p.maximum) tree.file(folder + "/cpuinfo_max_freq", *p.maximum + "\n");
  if (p.current) tree.file(folder + "/scaling_cur_freq", *p.current + "\n");
  if (p.minimum) tree.file(folder + "/cpuinfo_min_freq", *p.minimum + "\n");
  // The target is relative to the processor's own folder, so the link stays inside the test's
  // tree; an absolute one would point into the real /sys.
  for (int cpu = p.first; cpu < p.first + p.count; ++cpu)
    tree.link("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq",
              "../cpufreq/policy" + std::to_string(p.first));
}

// A device-tree property: its text and the terminating zero byte.
void deviceTree(const Tree& tree, const std::string& property, const std::string& text) {
  // The zero byte is added as a string of length one, since a C string literal holding only a zero
  // would add nothing.
  tree.file("/proc/device-tree/" + property, text + std::string(1, '\0'));
}

// What a machine must answer.
struct Answers {
  std::optional<std::string> brand, model, serial, uuid;
  // In Hz; -1.0 when no clock is known.
  double cpuSpeed;
  // In MHz; 0 when not known.
  int32_t current, minimum, maximum;
  std::optional<std::string> mac;
  std::string machineId;  // MD5 of "MachineID", serial, model and brand: settled for good
};

class ArmMachines : public TreeQueryTest {
 protected:
  void expectAnswers(const Tree& tree, const Answers& a, Architecture architecture = Architecture::Arm) {
    using kvxtest::take;
    using kvxtest::Text;
    LinuxMachine m(tree.root(), architecture);
    // The calls below take no machine and ask the one set here, so this must come before the first
    // of them.
    kvx::platform::setMachine(&m);
    // Brand, model, MAC address and machine identifier are expected as ASCII, serial and UUID as
    // UTF-8; an empty optional stays nil.
    auto ascii = [](const std::optional<std::string>& s) {
      return s ? std::optional<Text>(Text{*s, kTagASCII, true}) : std::nullopt;
    };
    auto utf8 = [](const std::optional<std::string>& s) {
      return s ? std::optional<Text>(Text{*s, kTagUTF8, true}) : std::nullopt;
    };
    EXPECT_EQ(take(CPUBrandString()), ascii(a.brand));
    EXPECT_EQ(take(_GetCPUName()), std::nullopt) << "no 'cput' code for ARM";
    EXPECT_EQ(take(GetMacModel()), ascii(a.model));
    EXPECT_EQ(take(GetSerialNumber()), utf8(a.serial));
    EXPECT_EQ(take(GetMacUUID()), utf8(a.uuid));
    EXPECT_EQ(rbGetCPUSpeed(), a.cpuSpeed);
    EXPECT_EQ(_GetCPUSpeed(), a.cpuSpeed);
    EXPECT_EQ(_CurrentProcessorSpeed(), a.current);
    EXPECT_EQ(_MinimumProcessorSpeed(), a.minimum);
    EXPECT_EQ(_MaximumProcessorSpeed(), a.maximum);
    EXPECT_EQ(rbGetBusSpeed(), -1.0);
    EXPECT_EQ(take(GetMACAddressStringKVX()), ascii(a.mac));
    // Made from the serial, model and brand checked above, so a change to one of them shows here
    // too.
    EXPECT_EQ(take(MachineID()), ascii(a.machineId));
  }
};

// A Raspberry Pi 3 Model B+: four Cortex-A53 on a 32-bit or 64-bit system, identity from the
// device tree, its Ethernet on the board's own USB hub (a fixed port), its wireless on SDIO.
TEST_F(ArmMachines, SingleBoardComputer) {
  Tree tree;
  tree.file("/proc/cpuinfo", armRecords(0, 4, "0xd03", "0x0") +
                                 "Hardware\t: BCM2835\nRevision\t: a020d3\nSerial\t\t: 00000000a1b2c3d4\n");
  tree.file("/sys/devices/system/cpu/online", "0-3\n");
  // One policy for all four processors: 1400000 kHz must come back as 1400e6 Hz and 1400 MHz, and
  // 600000 as 600 for both current and minimum.
  addPolicy(tree, {0, 4, "1400000", "600000", "600000"});
  deviceTree(tree, "model", "Raspberry Pi 3 Model B Plus Rev 1.3");
  // The same serial as in the cpuinfo text above. No UUID is written anywhere in this tree, so
  // that answer is nil.
  deviceTree(tree, "serial-number", "00000000a1b2c3d4");
  addNic(tree, {"wlan0", 3, Bus::Pci, Radio::WirelessFolder, "b8:27:eb:5e:6f:70"});
  // On USB, yet marked as fixed: this is the address the machine must give, and not the wireless
  // one, though that was added first.
  addNic(tree, {"eth0", 2, Bus::Usb, Radio::None, "b8:27:eb:1a:2b:3c", "1", true, "fixed"});
  expectAnswers(tree, {"ARM Cortex-A53", "Raspberry Pi 3 Model B Plus Rev 1.3", "00000000a1b2c3d4", std::nullopt,
                       1400e6, 600, 600, 1400, "B8:27:EB:1A:2B:3C", "209201D2C86212F60AA79C5E18A91BEA"});
}

// An ARM server (Ampere Altra-like): 80 Neoverse-N1, identity from DMI, no cpufreq, no "cpu MHz".
TEST_F(ArmMachines, Server) {
  Tree tree;
  tree.file("/proc/cpuinfo", armRecords(0, 80, "0xd0c", "0x3"));
  tree.file("/sys/devices/system/cpu/online", "0-79\n");
  tree.file("/sys/class/dmi/id/product_name", "Mt.Collins\n");
  tree.file("/sys/class/dmi/id/product_serial", "SRV-ARM-0042\n");
  // Lower case in the file, upper case in the expected answer.
  tree.file("/sys/class/dmi/id/product_uuid", "1d2e3f40-5a6b-7c8d-9e0f-a1b2c3d4e5f6\n");
  // Two ports alike in bus and radio: the one with the lower second value, 2 against 3, gives the
  // address.
  addNic(tree, {"enP2p1s0f0", 2, Bus::Pci, Radio::None, "0c:42:a1:00:00:01"});
  addNic(tree, {"enP2p1s0f1", 3, Bus::Pci, Radio::None, "0c:42:a1:00:00:02"});
  // With no cpufreq folder to read, the speeds in Hz are -1.0 and the three in MHz are 0.
  expectAnswers(tree, {"ARM Neoverse-N1", "Mt.Collins", "SRV-ARM-0042", "1D2E3F40-5A6B-7C8D-9E0F-A1B2C3D4E5F6", -1.0, 0,
                       0, 0, "0C:42:A1:00:00:01", "80166F7A06DA15556D5BD84A7F158EEE"});
}

// An RK3588-like board: four Cortex-A55 up to 1.8 GHz (cpu0-3), two pairs of Cortex-A76 up to
// 2.4 GHz (cpu4-5, cpu6-7, each pair its own policy).
void addBigLittle(const Tree& tree) {
  // Leaves /proc/cpuinfo to the caller, because it differs with the cores on line; callers that
  // take cores off line overwrite this list afterwards.
  tree.file("/sys/devices/system/cpu/online", "0-7\n");
  addPolicy(tree, {0, 4, "1800000", "1416000", "408000"});
  // Both big pairs reach 2400000 kHz but differ in their other clocks, so the answers show which
  // policy was read: 2208 and 408 belong to this one, 1800 and 600 to the next.
  addPolicy(tree, {4, 2, "2400000", "2208000", "408000"});
  addPolicy(tree, {6, 2, "2400000", "1800000", "600000"});
  deviceTree(tree, "model", "Radxa ROCK 5B");
  deviceTree(tree, "serial-number", "f2b5c1d0e3a49786");
  // The device tree names every core, on line or not.
  for (int cpu = 0; cpu < 8; ++cpu)
    tree.file(
        "/proc/device-tree/cpus/cpu@" + std::to_string(cpu < 4 ? cpu * 100 : 400 + (cpu - 4) * 100) + "/compatible",
        std::string(cpu < 4 ? "arm,cortex-a55" : "arm,cortex-a76") + std::string(1, '\0') + "arm,armv8" +
            std::string(1, '\0'));
  tree.folder("/proc/device-tree/cpus/l2-cache0");  // not a core
  // The bit of value 2 in 0x2e marks a locally administered address; it is still the expected
  // answer for this board.
  addNic(tree, {"enP4p65s0", 2, Bus::Pci, Radio::None, "2e:3a:c1:55:aa:01"});
}

TEST_F(ArmMachines, BigLittleBoard) {
  Tree tree;
  tree.file("/proc/cpuinfo", armRecords(0, 4, "0xd05", "0x2") + armRecords(4, 4, "0xd0b", "0x4"));
  addBigLittle(tree);
  // The speeds are the first of the fastest policies' (cpu4-5), not cpu0's.
  expectAnswers(tree, {"ARM Cortex-A76 + Cortex-A55", "Radxa ROCK 5B", "f2b5c1d0e3a49786", std::nullopt, 2400e6, 2208,
                       408, 2400, "2E:3A:C1:55:AA:01", "303E4F0101484F04C0768FBE12EB0E7F"});
}

TEST_F(ArmMachines, BigLittleBoardWithItsBigCoresOffLine) {
  Tree tree;
  // Off line, the big cores leave /proc/cpuinfo, and their policies cannot be read.
  tree.file("/proc/cpuinfo", armRecords(0, 4, "0xd05", "0x2"));
  // Must run before the changes below, since it writes all eight cores as on line with readable
  // policies. What is left afterwards is policy0, which gives 1800, 1416 and 408.
  addBigLittle(tree);
  tree.file("/sys/devices/system/cpu/online", "0-3\n");
  for (const char* policy : {"policy4", "policy6"})
    for (const char* file : {"cpuinfo_max_freq", "scaling_cur_freq", "cpuinfo_min_freq"})
      std::filesystem::remove(tree.at(std::string("/sys/devices/system/cpu/cpufreq/") + policy + "/" + file));
  // The brand, and so the machine identifier, stay the board's: the device tree names the cores
  // that are off line.
  expectAnswers(tree, {"ARM Cortex-A76 + Cortex-A55", "Radxa ROCK 5B", "f2b5c1d0e3a49786", std::nullopt, 1800e6, 1416,
                       408, 1800, "2E:3A:C1:55:AA:01", "303E4F0101484F04C0768FBE12EB0E7F"});
}

// One board, one brand and one machine identifier, in every state it can be found in.
TEST_F(ArmMachines, BigLittleBoardKeepsItsBrandInEveryState) {
  using kvxtest::take;
  struct State {
    const char* what;
    // bigOnline false takes cpu4-7 out of /proc/cpuinfo, the on-line list and the MIDR files, but
    // not out of the device tree.
    bool cpufreq, bigOnline, cpuinfo;
  };
  const State states[] = {
      {"every core on line, cpufreq loaded", true, true, true},
      {"before its cpufreq driver loads", false, true, true},
      {"its big cores off line", true, false, true},
      {"its big cores off line, without cpufreq", false, false, true},
      {"/proc/cpuinfo hidden (the device tree names the cores)", true, true, false},
  };
  std::optional<std::string> first;
  for (const State& s : states) {
    SCOPED_TRACE(s.what);
    Tree tree;
    addBigLittle(tree);
    // When this is skipped the file is missing, and the designs must come from the device tree and
    // the MIDR files.
    if (s.cpuinfo)
      tree.file("/proc/cpuinfo",
                armRecords(0, 4, "0xd05", "0x2") + (s.bigOnline ? armRecords(4, 4, "0xd0b", "0x4") : ""));
    // Only cores on line get the register file. Its two values hold parts 0xd05 and 0xd0b, the
    // same designs as the other sources name.
    for (int cpu = 0; cpu < (s.bigOnline ? 8 : 4); ++cpu)
      tree.file("/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/regs/identification/midr_el1",
                cpu < 4 ? "0x00000000412fd050\n" : "0x00000000414fd0b0\n");
    if (!s.bigOnline) tree.file("/sys/devices/system/cpu/online", "0-3\n");
    // Comes after addBigLittle, which made the folder. The processors' own cpufreq links stay and
    // lead nowhere.
    if (!s.cpufreq) std::filesystem::remove_all(tree.at("/sys/devices/system/cpu/cpufreq"));
    // A new machine for each state, because one machine keeps its brand once it has read it.
    LinuxMachine m(tree.root(), Architecture::Arm);
    kvx::platform::setMachine(&m);
    EXPECT_EQ(take(CPUBrandString()), (kvxtest::Text{"ARM Cortex-A76 + Cortex-A55", kTagASCII, true}));
    auto id = take(MachineID());
    ASSERT_TRUE(id);
    if (!first) first = id->bytes;
    EXPECT_EQ(id->bytes, *first);
    // m and tree end with this round, so the calls are first pointed back at the fixture's own
    // machine.
    kvx::platform::setMachine(&*fake);
  }
}

// The fastest processor's clocks on every architecture; cpu0's where all are alike or no policy
// gives a maximum.
TEST(LinuxProcessor, SpeedsOfTheFastestProcessor) {
  struct Case {
    const char* what;
    std::vector<Policy> policies;
    // In MHz. It is the maximum where that is known, else the current clock: the last case gives
    // 1000 here and 0 for the maximum.
    int32_t mclk;
    int16_t current, minimum, maximum;
  };
  // Of policies with the same maximum the first wins: cpu1 and cpu2 both reach 5100, and 4800 and
  // 800 are cpu1's. The clocks come from one policy and are not mixed: where the fastest has no
  // current or minimum, those are 0, not the 1000 and 500 of the slower one.
  const Case cases[] = {
      {"a hybrid x86 processor: a performance core's",
       {{0, 1, "3400000", "900000", "400000"},
        {1, 1, "5100000", "4800000", "800000"},
        {2, 1, "5100000", "1200000", "700000"},
        {3, 1, "3400000", "3300000", "400000"}},
       5100,
       4800,
       800,
       5100},
      {"all alike: cpu0's",
       {{0, 1, "3000000", "1200000", "800000"}, {1, 1, "3000000", "2900000", "700000"}},
       3000,
       1200,
       800,
       3000},
      {"the fastest policy without a current clock gives none",
       {{0, 2, "1800000", "1000000", "500000"}, {2, 2, "2200000", std::nullopt, std::nullopt}},
       2200,
       0,
       0,
       2200},
      {"a policy with an unreadable maximum is passed over",
       {{0, 2, "1800000", "1000000", "500000"}, {2, 2, "fast", "2000000", "600000"}},
       1800,
       1000,
       500,
       1800},
      {"policies without a maximum: cpu0's folder",
       {{0, 2, std::nullopt, "1000000", "500000"}, {2, 2, std::nullopt, "2000000", "600000"}},
       1000,
       1000,
       500,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    for (const Policy& p : c.policies) addPolicy(tree, p);
    tree.folder("/sys/devices/system/cpu/cpufreq/policy.bak");  // not a policy
    LinuxMachine m(tree.root(), Architecture::X86);
    int32_t mclk = 0;
    ASSERT_EQ(gestaltOf(m, FourCC("mclk"), &mclk), 0);
    EXPECT_EQ(mclk, c.mclk);
    EXPECT_EQ(speedOf(m, ProcessorSpeedKind::Current), c.current);
    EXPECT_EQ(speedOf(m, ProcessorSpeedKind::Minimum), c.minimum);
    EXPECT_EQ(speedOf(m, ProcessorSpeedKind::Maximum), c.maximum);
  }
}

// The processor calls follow the machine's architecture, not the compiler's.
TEST(LinuxProcessor, ProcessorCallsFollowTheMachinesArchitecture) {
  Tree tree;
  // One tree of ARM records serves all three runs, so a difference in the answers can come only
  // from the architecture given.
  tree.file("/proc/cpuinfo", armRecords(0, 2, "0xd08"));
  for (Architecture a : {Architecture::X86, Architecture::Arm, Architecture::Other}) {
    SCOPED_TRACE(static_cast<int>(a));
    LinuxMachine m(tree.root(), a);
    int32_t code = 0;
    // Result 0 is success, so only the X86 machine has a 'cput' code, even over these ARM files.
    EXPECT_EQ(gestaltOf(m, FourCC("cput"), &code) == 0, a == Architecture::X86);
    EXPECT_EQ(m.machCpuType().has_value(), a == Architecture::X86);
    EXPECT_EQ(m.machCpuSubtype().has_value(), a == Architecture::X86);
    if (a == Architecture::X86) continue;
    kvx::platform::CpuidRegisters highest = m.cpuid(0x80000000u, 0);
    // 0x80000004 is the last of the three cpuid leaves that carry a brand string, 16 bytes each.
    // An Arm machine reports it, so its brand can be read through them; Other reports no extended
    // leaf.
    EXPECT_EQ(highest.eax, a == Architecture::Arm ? 0x80000004u : 0u);
    kvx::platform::CpuidRegisters basic = m.cpuid(0, 0);
    EXPECT_EQ(basic.eax | basic.ebx | basic.ecx | basic.edx, 0u) << "no other leaf";
  }
}

using ArmBrandKept = TreeQueryTest;

// The brand is made once /proc/cpuinfo was read, and kept; an unreadable one is tried again.
TEST_F(ArmBrandKept, MadeOnceReadAndKept) {
  using kvxtest::take;
  using kvxtest::Text;
  Tree tree;
  LinuxMachine m(tree.root(), Architecture::Arm);
  kvx::platform::setMachine(&m);
  // A missing file is a failed reading, so this nil is not kept, as the next check shows.
  EXPECT_EQ(take(CPUBrandString()), std::nullopt) << "no /proc/cpuinfo yet";
  tree.file("/proc/cpuinfo", armRecords(0, 4, "0xd08"));
  EXPECT_EQ(take(CPUBrandString()), (Text{"ARM Cortex-A72", kTagASCII, true}));
  // The file now names Cortex-A53, so a second reading would change the answer.
  tree.file("/proc/cpuinfo", armRecords(0, 4, "0xd03"));
  EXPECT_EQ(take(CPUBrandString()), (Text{"ARM Cortex-A72", kTagASCII, true})) << "kept";
  // A file that names no design is a reading too: no brand, kept.
  Tree x86;
  x86.file("/proc/cpuinfo", "processor\t: 0\nvendor_id\t: GenuineIntel\n\n");
  // m already holds its brand, so the second half needs a machine that has read nothing yet.
  LinuxMachine other(x86.root(), Architecture::Arm);
  kvx::platform::setMachine(&other);
  EXPECT_EQ(take(CPUBrandString()), std::nullopt);
  // The file now names a design, so the nil that follows can only be the kept one, unlike the
  // first nil of this test.
  x86.file("/proc/cpuinfo", armRecords(0, 1, "0xd08"));
  EXPECT_EQ(take(CPUBrandString()), std::nullopt);
}

}  // namespace
