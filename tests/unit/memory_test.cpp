#include <vector>

#include "CoreServices/CoreServices.h"
#include "System/mach.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

constexpr uint32_t kRamm = 0x72616d6d, kRam = 0x72616d20, kLram = 0x6c72616d;

struct PhysicalCase {
  const char* name;
  std::optional<uint32_t> megabytes, bytes;  // nullopt: the selector fails
  double expect;
  std::vector<uint32_t> asked;
};

const PhysicalCase kPhysicalCases[] = {
    {"megabytes", 2048, 999, 2147483648.0, {kRamm}},
    {"megabytes_beyond_32_bits", 4096, std::nullopt, 4294967296.0, {kRamm}},
    {"largest_megabytes", 0xFFFFFFFFu, std::nullopt, 4294967295.0 * 1048576.0, {kRamm}},
    {"zero_megabytes_is_an_answer", 0, 12345, 0.0, {kRamm}},
    {"bytes_when_megabytes_fail", std::nullopt, 0x80000000u, 2147483648.0, {kRamm, kRam}},
    {"largest_bytes", std::nullopt, 0xFFFFFFFFu, 4294967295.0, {kRamm, kRam}},
    {"zero_bytes", std::nullopt, 0, 0.0, {kRamm, kRam}},
    {"both_fail", std::nullopt, std::nullopt, -1.0, {kRamm, kRam}},
};

class Physical : public kvxtest::QueryTest, public ::testing::WithParamInterface<PhysicalCase> {};

TEST_P(Physical, MegabytesThenBytes) {
  const PhysicalCase& c = GetParam();
  if (c.megabytes) fake->gestaltAnswers[kRamm] = static_cast<int32_t>(*c.megabytes);
  if (c.bytes) fake->gestaltAnswers[kRam] = static_cast<int32_t>(*c.bytes);
  EXPECT_EQ(PhysicalRAM(), c.expect);
  EXPECT_EQ(fake->gestaltLog, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Cases, Physical, ::testing::ValuesIn(kPhysicalCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LogicalCase {
  const char* name;
  std::optional<uint32_t> bytes;
  double expect;
};

const LogicalCase kLogicalCases[] = {
    {"largest", 0xFFFFFFFFu, 4294967295.0},
    {"high_bit", 0x80000000u, 2147483648.0},
    {"zero", 0, 0.0},
    {"fails", std::nullopt, -1.0},
};

class Logical : public kvxtest::QueryTest, public ::testing::WithParamInterface<LogicalCase> {};

TEST_P(Logical, BytesAsUnsigned) {
  const LogicalCase& c = GetParam();
  if (c.bytes) fake->gestaltAnswers[kLram] = static_cast<int32_t>(*c.bytes);
  fake->gestaltAnswers[kRam] = 77;  // never consulted
  EXPECT_EQ(LogicalRAM(), c.expect);
  EXPECT_EQ(fake->gestaltLog, std::vector<uint32_t>{kLram});
}

INSTANTIATE_TEST_SUITE_P(Cases, Logical, ::testing::ValuesIn(kLogicalCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AvailableCase {
  const char* name;
  int pageSizeResult;
  uint32_t pageSize;
  int statisticsResult;
  uint32_t freePages;
  double expect;
};

const AvailableCase kAvailableCases[] = {
    {"pages_times_size", 0, 16384, 0, 1000, 16384000.0},
    {"product_beyond_32_bits", 0, 4096, 0, 0xFFFFFFFFu, 4294967295.0 * 4096.0},
    {"page_size_fails_4096_stands", 5, 16384, 0, 1000, 4096000.0},
    {"no_free_pages", 0, 4096, 0, 0, 0.0},
    {"statistics_fail", 0, 4096, 5, 1000, -1.0},
    {"both_fail", 5, 4096, 5, 1000, -1.0},
};

class Available : public kvxtest::QueryTest, public ::testing::WithParamInterface<AvailableCase> {};

TEST_P(Available, FreePagesTimesPageSize) {
  const AvailableCase& c = GetParam();
  fake->pageSizeResult = c.pageSizeResult;
  fake->pageSizeValue = c.pageSize;
  fake->vmStatisticsResult = c.statisticsResult;
  fake->vmRecord[0] = c.freePages;
  for (int i = 1; i < 15; ++i) fake->vmRecord[i] = 1000000;  // only the free pages count
  EXPECT_EQ(AvailableRAM(), c.expect);
  EXPECT_EQ(fake->vmStatisticsCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Available, ::testing::ValuesIn(kAvailableCases),
                         [](const auto& info) { return std::string(info.param.name); });

using MemoryFigures = kvxtest::QueryTest;

TEST_F(MemoryFigures, NothingIsRememberedBetweenCalls) {
  fake->gestaltAnswers[kRamm] = 1024;
  fake->gestaltAnswers[kLram] = 10;
  fake->vmRecord[0] = 1;
  EXPECT_EQ(PhysicalRAM(), 1073741824.0);
  EXPECT_EQ(LogicalRAM(), 10.0);
  EXPECT_EQ(AvailableRAM(), 4096.0);
  fake->gestaltAnswers[kRamm] = 2048;
  fake->gestaltAnswers[kLram] = 20;
  fake->vmRecord[0] = 2;
  EXPECT_EQ(PhysicalRAM(), 2147483648.0);
  EXPECT_EQ(LogicalRAM(), 20.0);
  EXPECT_EQ(AvailableRAM(), 8192.0);
  EXPECT_EQ(fake->gestaltCalls(kRamm), 2);
  EXPECT_EQ(fake->vmStatisticsCalls, 2);
}

TEST_F(MemoryFigures, HostStatisticsKeepsTheRecordContract) {
  fake->vmRecord[0] = 7;
  host_t host = mach_host_self();
  vm_statistics_data_t stats{};
  mach_msg_type_number_t count = HOST_VM_INFO_COUNT;
  EXPECT_EQ(host_statistics(host, HOST_VM_INFO, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
  EXPECT_EQ(stats.free_count, 7u);
  EXPECT_EQ(count, 15u);
  count = 14;  // too small a record is refused, not overrun
  EXPECT_NE(host_statistics(host, HOST_VM_INFO, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
  count = HOST_VM_INFO_COUNT;
  EXPECT_NE(host_statistics(host, 3, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
  EXPECT_NE(host_statistics(host + 1, HOST_VM_INFO, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
}

}  // namespace
