/*
 * Checks how the processor is named: CPUBrandString from the CPUID brand leaves or a PowerPC
 * table, _GetCPUName from that table or, for certain codes, through _GetIntelCPU, and _GetIntelCPU
 * from the kernel's type and subtype. Each test sets facts on the fake machine, makes the call,
 * and compares both the text and its encoding. Several then read the fake's logs, so a right
 * answer reached by the wrong questions still fails. Facts have to be set before the call, and the
 * logs are compared whole, so an extra query in a test body breaks them.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvxtest::take;
using kvxtest::Text;

using Fact = kvx::platform::FakeMachine::Fact;

// The machine's 'cput' code, as its 32 bits.
std::optional<uint32_t> code(std::optional<int32_t> cput) {
  // Tables write codes signed because the unknown-code texts print them signed: -1 goes in as
  // 0xFFFFFFFF and is expected back as "-1". An empty value is passed on and makes the Gestalt
  // query fail.
  if (!cput) return std::nullopt;
  return static_cast<uint32_t>(*cput);
}

// The encoding is part of the expected value: CPUBrandString and _GetIntelCPU answer in ASCII,
// while _GetCPUName's own texts are MacRoman.
Text ascii(const std::string& s) { return Text{s, kTagASCII, true}; }
Text macRoman(const std::string& s) { return Text{s, kTagMacRoman, true}; }

// Lays 48 brand bytes into leaves 0x80000002..4 as the processor does: EAX, EBX, ECX, EDX, each
// lowest byte first.
void setBrand(kvx::platform::FakeMachine& m, uint32_t highest, const std::string& bytes) {
  // EAX of this leaf is the highest extended leaf on offer. The brand leaves below are filled
  // whatever it says, so a case with 0x80000003 proves that the query goes by this limit and not
  // by what the leaves hold.
  m.cpuidLeaves[0x80000000u] = {highest, 0, 0, 0};
  unsigned char area[48] = {};
  // Shorter text leaves zeros behind it, which end the string; text of 48 bytes or more leaves no
  // terminator at all.
  std::memcpy(area, bytes.data(), std::min<size_t>(bytes.size(), 48));
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    uint32_t r[4];
    for (int i = 0; i < 4; ++i) {
      r[i] = 0;
      // For "Intel..." the first four bytes 49 6E 74 65 become EAX = 0x65746E49.
      for (int b = 0; b < 4; ++b) r[i] |= static_cast<uint32_t>(area[leaf * 16 + i * 4 + b]) << (8 * b);
    }
    m.cpuidLeaves[0x80000002u + leaf] = {r[0], r[1], r[2], r[3]};
  }
}

// Has to stand before kBrandCases, which copies it while the file's globals are initialized in
// order.
const std::string kCore2 = "Intel(R) Core(TM)2 Duo CPU     T7700  @ 2.40GHz";  // 47 bytes

// One machine and the answer due; asksGestalt is true exactly where highest is below 0x80000004,
// the last brand leaf.
struct BrandCase {
  const char* name;
  uint32_t highest;
  std::string area;
  std::optional<int32_t> cput;
  std::optional<Text> expect;
  bool asksGestalt;
};

// An empty brand gives nil although 0x0111 is in the table: once the leaves are offered there is
// no falling back. The EPYC row gives its length, 16, because a plain literal would stop at the
// NUL and lose the bytes that must be ignored.
const BrandCase kBrandCases[] = {
    {"highest_0x80000004_brand", 0x80000004u, kCore2, 0x0111, ascii(kCore2), false},
    {"highest_above_brand", 0x80000008u, kCore2, std::nullopt, ascii(kCore2), false},
    {"leading_spaces_kept", 0x80000004u, "       Intel(R) Xeon(R) CPU E5462", std::nullopt,
     ascii("       Intel(R) Xeon(R) CPU E5462"), false},
    {"bytes_after_nul_ignored", 0x80000004u, std::string("AMD EPYC\0garbage", 16), std::nullopt, ascii("AMD EPYC"),
     false},
    {"no_nul_in_48_bytes", 0x80000004u, std::string(48, 'x'), std::nullopt, ascii(std::string(48, 'x')), false},
    {"empty_brand_is_nil", 0x80000004u, "", 0x0111, std::nullopt, false},
    {"highest_0x80000003_table", 0x80000003u, kCore2, 0x0111, ascii("PowerPC G4 (7460/7455)"), true},
    {"highest_0x00000002_table", 0x00000002u, kCore2, 0x0111, ascii("PowerPC G4 (7460/7455)"), true},
    {"unlisted_code", 0x80000003u, "", 258, ascii("Unknown PowerPC CPU ID: 258"), true},
    {"negative_code", 0, "", -1, ascii("Unknown PowerPC CPU ID: -1"), true},
    {"most_negative_code", 0, "", INT32_MIN, ascii("Unknown PowerPC CPU ID: -2147483648"), true},
    {"intel_code_is_unlisted_here", 0, "", 0x69353836, ascii("Unknown PowerPC CPU ID: 1765095478"), true},
    {"gestalt_fails", 0x80000003u, kCore2, std::nullopt, std::nullopt, true},
};

class Brand : public kvxtest::QueryTest, public ::testing::WithParamInterface<BrandCase> {};

TEST_P(Brand, LeavesOrTable) {
  const BrandCase& c = GetParam();
  setBrand(*fake, c.highest, c.area);
  fake->processorType = code(c.cput);
  auto brand = take(CPUBrandString());
  EXPECT_EQ(brand, c.expect) << kvxtest::describe(brand);
  EXPECT_EQ(fake->asks(Fact::ProcessorType), c.asksGestalt ? 1 : 0);
  std::vector<uint32_t> leaves = {0x80000000u};
  // The limit is read first, then the three brand leaves in order; on the table path nothing
  // follows the limit.
  if (!c.asksGestalt) leaves = {0x80000000u, 0x80000002u, 0x80000003u, 0x80000004u};
  EXPECT_EQ(fake->cpuidLog, leaves);
  EXPECT_EQ(fake->cpuidSubleafLog, std::vector<uint32_t>(leaves.size(), 0)) << "0 in ECX for every leaf";
}

INSTANTIATE_TEST_SUITE_P(Cases, Brand, ::testing::ValuesIn(kBrandCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The PowerPC table, shared by both routines.
struct Row {
  // A 'cput' code in kPowerPC, a CPU subtype in IntelSubtypeTable.
  int32_t code;
  const char* name;
};
const Row kPowerPC[] = {
    {0x0101, "PowerPC 601"},
    {0x0103, "PowerPC 603"},
    {0x0104, "PowerPC 604"},
    {0x0106, "PowerPC 603e"},
    {0x0107, "PowerPC 603ev"},
    {0x0108, "PowerPC G3 (750)"},
    {0x0109, "PowerPC 604e"},
    {0x010A, "PowerPC 604ev"},
    {0x010C, "PowerPC G4 (7400)"},
    {0x0110, "PowerPC G4 (7450)"},
    {0x0111, "PowerPC G4 (7460/7455)"},
    {0x0112, "PowerPC G4 (7447)"},
    {0x0113, "PowerPC G4 (7447a)"},
    {0x0120, "PowerPC G3 (750FX)"},
    {0x0139, "PowerPC G5 (970)"},
    {0x013C, "PowerPC G5 (970FX)"},
    {0x0144, "PowerPC G5 (970MP)"},
};

using PowerPCTable = kvxtest::QueryTest;

// Runs from one below the first row to one past the last, 70 codes for 17 rows. A gap such as
// 0x0102 must give "Unknown PowerPC CPU ID: 258" from one routine and "Unknown CPU ID: 258" from
// the other. No brand is set, so this holds only while a fresh fake offers no brand leaves.
TEST_F(PowerPCTable, EveryRowAndTheGapsBetween) {
  for (int32_t code = 0x0100; code <= 0x0145; ++code) {
    const char* name = nullptr;
    for (const Row& r : kPowerPC)
      if (r.code == code) name = r.name;
    fake->processorType = static_cast<uint32_t>(code);
    std::string number = std::to_string(code);
    EXPECT_EQ(take(CPUBrandString()), ascii(name ? name : "Unknown PowerPC CPU ID: " + number)) << code;
    EXPECT_EQ(take(_GetCPUName()), macRoman(name ? name : "Unknown CPU ID: " + number)) << code;
  }
}

// _GetCPUName and _GetIntelCPU.
struct CpuNameCase {
  const char* name;
  std::optional<int32_t> cput;
  std::optional<Text> expect;
  bool asksKernel;
};

// Codes are four characters: 0x69343836 is "i486". The ones handed to _GetIntelCPU come back in
// ASCII, its own encoding; i386 is not handed over and gets the unknown text in MacRoman.
const CpuNameCase kCpuNameCases[] = {
    {"g3_750fx", 0x0120, macRoman("PowerPC G3 (750FX)"), false},
    {"i386_is_unlisted", 0x69333836, macRoman("Unknown CPU ID: 1764964406"), false},
    {"negative_unlisted", -1, macRoman("Unknown CPU ID: -1"), false},
    {"most_negative_unlisted", INT32_MIN, macRoman("Unknown CPU ID: -2147483648"), false},
    {"i486", 0x69343836, ascii("Intel Pentium II"), true},
    {"i586", 0x69353836, ascii("Intel Pentium II"), true},
    {"i5ii", 0x69356969, ascii("Intel Pentium II"), true},
    {"i5iv", 0x69356976, ascii("Intel Pentium II"), true},
    {"i5pr", 0x69357072, ascii("Intel Pentium II"), true},
    {"ixxx", 0x69787878, ascii("Intel Pentium II"), true},
    {"gestalt_fails", std::nullopt, std::nullopt, false},
};

class CpuName : public kvxtest::QueryTest, public ::testing::WithParamInterface<CpuNameCase> {};

TEST_P(CpuName, TablesAndIntelHandOver) {
  const CpuNameCase& c = GetParam();
  fake->processorType = code(c.cput);
  // Type 7 with subtype 54 is "Intel Pentium II", a text that can only come through _GetIntelCPU.
  fake->cpuType = 7;
  fake->cpuSubtype = 54;
  auto name = take(_GetCPUName());
  EXPECT_EQ(name, c.expect) << kvxtest::describe(name);
  // The sum is compared with 0 first, then that result with the flag: no kernel question at all
  // unless the code is handed over.
  EXPECT_EQ(fake->asks(Fact::MachCpuType) + fake->asks(Fact::MachCpuSubtype) == 0, !c.asksKernel);
  EXPECT_TRUE(fake->cpuidLog.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CpuName, ::testing::ValuesIn(kCpuNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct IntelCase {
  const char* name;
  std::optional<int32_t> type, subtype;  // nullopt: the read fails
  std::string expect;
  std::vector<Fact> asked;  // hw.cputype, then hw.cpusubtype
};

const std::vector<Fact> kBoth = {Fact::MachCpuType, Fact::MachCpuSubtype};

// A failed read of either value gives "Pentium", even with type 18, so failure is judged before
// the type. A failed type read also stops the subtype from being asked.
const IntelCase kIntelCases[] = {
    {"subtype_6_unlisted", 7, 6, "Unknown Pentium CPU Subtype: 6", kBoth},
    {"subtype_0_unlisted", 7, 0, "Unknown Pentium CPU Subtype: 0", kBoth},
    {"subtype_negative", 7, -5, "Unknown Pentium CPU Subtype: -5", kBoth},
    {"subtype_most_negative", 7, INT32_MIN, "Unknown Pentium CPU Subtype: -2147483648", kBoth},
    {"type_18", 18, 3, "not i386 but x86?", kBoth},
    {"type_read_fails", std::nullopt, 3, "Pentium", {Fact::MachCpuType}},
    {"subtype_read_fails", 7, std::nullopt, "Pentium", kBoth},
    {"other_type_and_subtype_fails", 18, std::nullopt, "Pentium", kBoth},
};

class IntelCpu : public kvxtest::QueryTest, public ::testing::WithParamInterface<IntelCase> {};

TEST_P(IntelCpu, TypeAndSubtype) {
  const IntelCase& c = GetParam();
  fake->cpuType = c.type;
  fake->cpuSubtype = c.subtype;
  EXPECT_EQ(take(_GetIntelCPU()), ascii(c.expect));
  // Compares the whole log in order, so a repeated, swapped or additional question fails too.
  EXPECT_EQ(fake->asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntelCpu, ::testing::ValuesIn(kIntelCases),
                         [](const auto& info) { return std::string(info.param.name); });

using IntelSubtypeTable = kvxtest::QueryTest;

TEST_F(IntelSubtypeTable, EveryRow) {
  const Row rows[] = {
      {3, "Intel 386"},
      {4, "Intel 486"},
      {5, "Intel Pentium"},
      {8, "Intel Pentium III"},
      {9, "Intel Pentium M"},
      {10, "Intel Pentium IV"},
      {11, "Intel Itanium"},
      {12, "Intel XEON"},
      {22, "Intel Pentium Pro"},
      {24, "Intel Pentium III Mobile"},
      {26, "Intel Pentium IV Mobile"},
      {27, "Intel Itanium 2"},
      {28, "Intel XEON MP"},
      {40, "Intel Pentium III XEON"},
      {54, "Intel Pentium II"},
      {86, "Intel Pentium II"},
      {103, "Intel Celeron"},
      {119, "Intel Celeron Mobile"},
      {132, "Intel 486 SX"},
  };
  fake->cpuType = 7;
  // Starts below zero and ends past the last row, 132, so the gaps are checked as well as the 19
  // rows. The type stays 7, since 18 would give another text whatever the subtype.
  for (int32_t subtype = -1; subtype <= 140; ++subtype) {
    const char* name = nullptr;
    for (const Row& r : rows)
      if (r.code == subtype) name = r.name;
    fake->cpuSubtype = subtype;
    EXPECT_EQ(take(_GetIntelCPU()), ascii(name ? name : "Unknown Pentium CPU Subtype: " + std::to_string(subtype)))
        << subtype;
  }
}

}  // namespace
