/*
 * Checks the three memory figures and the host_statistics call against a fake machine. A test
 * first sets the fake's facts, then calls a figure's function and compares both the returned
 * double and the fake's log of the facts it was asked for. The table-driven tests run once per
 * row, while the MemoryFigures tests make several calls within one test. A fact the machine lacks
 * is a nullopt, and -1.0 is the figure expected when no answer can be had.
 */
#include <cstring>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "System/mach.h"
#include "calls/faults.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using Fact = kvx::platform::FakeMachine::Fact;
// Being 64 bits wide, it makes products such as 4096 * kMiB = 4294967296 come out whole instead of
// overflowing int.
constexpr uint64_t kMiB = 1024 * 1024;

// 'ramm' (whole megabytes) is asked first, 'ram ' (bytes) only when it fails; both report the one
// physical size, so a fault on the first ask is what makes 'ramm' alone fail.
struct PhysicalCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::optional<uint64_t> bytes;  // nullopt: the machine has no size
  bool megabytesFail;
  double expect;
  int asks;
};

// The megabyte count is held to 32 bits: UINT64_MAX bytes is far more than 4294967295 megabytes,
// so that maximum is reported. 12345 bytes is less than one megabyte, so the count is 0, and that
// 0 is a success which must not lead to a second ask. On the bytes route 8192 megabytes is 2^33,
// which is cut to 4294967295.
const PhysicalCase kPhysicalCases[] = {
    {"megabytes", 2048 * kMiB, false, 2147483648.0, 1},
    {"megabytes_beyond_32_bits", 4096 * kMiB, false, 4294967296.0, 1},
    {"largest_megabytes", 0xFFFFFFFFull * kMiB, false, 4294967295.0 * 1048576.0, 1},
    {"megabytes_clamped", UINT64_MAX, false, 4294967295.0 * 1048576.0, 1},
    {"zero_megabytes_is_an_answer", 12345, false, 0.0, 1},
    {"bytes_when_megabytes_fail", 0x80000000u, true, 2147483648.0, 2},
    {"largest_bytes", 0xFFFFFFFFu, true, 4294967295.0, 2},
    {"bytes_clamped_from_4_GB", 8192 * kMiB, true, 4294967295.0, 2},
    {"zero_bytes", 0, true, 0.0, 2},
    {"both_fail", std::nullopt, false, -1.0, 2},
};

class Physical : public kvxtest::QueryTest, public ::testing::WithParamInterface<PhysicalCase> {};

TEST_P(Physical, MegabytesThenBytes) {
  const PhysicalCase& c = GetParam();
  fake->physicalMemory = c.bytes;
  // Only one fault is armed, so the second ask, in bytes, still reaches the machine.
  if (c.megabytesFail) kvx::faults::arm(1);
  EXPECT_EQ(PhysicalRAM(), c.expect);
  kvx::faults::disarm();
  // The whole log is compared: two asks must read {PhysicalMemory, PhysicalMemory}, so a question
  // about any other fact fails the test as well.
  EXPECT_EQ(fake->asked, std::vector<Fact>(c.asks, Fact::PhysicalMemory));
}

INSTANTIATE_TEST_SUITE_P(Cases, Physical, ::testing::ValuesIn(kPhysicalCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LogicalCase {
  const char* name;
  std::optional<uint64_t> bytes;
  double expect;
};

// 0x80000000 would come out as -2147483648 if the 32-bit answer were taken as signed. One byte
// past the largest value, 0x100000000, must stay at the maximum and not wrap to 0.
const LogicalCase kLogicalCases[] = {
    {"largest", 0xFFFFFFFFu, 4294967295.0},  {"clamped", 0x100000000ull, 4294967295.0},
    {"high_bit", 0x80000000u, 2147483648.0}, {"zero", 0, 0.0},
    {"fails", std::nullopt, -1.0},
};

class Logical : public kvxtest::QueryTest, public ::testing::WithParamInterface<LogicalCase> {};

TEST_P(Logical, BytesAsUnsigned) {
  const LogicalCase& c = GetParam();
  fake->logicalMemory = c.bytes;
  fake->physicalMemory = 77;  // never consulted
  EXPECT_EQ(LogicalRAM(), c.expect);
  EXPECT_EQ(fake->asked, std::vector<Fact>{Fact::LogicalMemory});
}

INSTANTIATE_TEST_SUITE_P(Cases, Logical, ::testing::ValuesIn(kLogicalCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct AvailableCase {
  const char* name;
  std::optional<uint32_t> pageSize;  // nullopt: the machine has none
  std::optional<uint64_t> freePages;
  double expect;
};

// The product has to be formed in a type wider than 32 bits: 0xFFFFFFFF pages of 4096 bytes is
// about 1.76e13. A missing page size is survivable, since 4096 stands in and 1000 pages give
// 4096000, but a missing page count is not.
const AvailableCase kAvailableCases[] = {
    {"pages_times_size", 16384, 1000, 16384000.0},
    {"product_beyond_32_bits", 4096, 0xFFFFFFFFu, 4294967295.0 * 4096.0},
    {"count_clamped_to_its_word", 4096, 0x100000000ull, 4294967295.0 * 4096.0},
    {"page_size_fails_4096_stands", std::nullopt, 1000, 4096000.0},
    {"no_free_pages", 4096, 0, 0.0},
    {"statistics_fail", 4096, std::nullopt, -1.0},
    {"both_fail", std::nullopt, std::nullopt, -1.0},
};

class Available : public kvxtest::QueryTest, public ::testing::WithParamInterface<AvailableCase> {};

TEST_P(Available, FreePagesTimesPageSize) {
  const AvailableCase& c = GetParam();
  fake->pageSizeBytes = c.pageSize;
  fake->freePageCount = c.freePages;
  EXPECT_EQ(AvailableRAM(), c.expect);
  // Counts the free-page questions alone, so the number of page size questions is left open.
  EXPECT_EQ(fake->asks(Fact::FreePages), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, Available, ::testing::ValuesIn(kAvailableCases),
                         [](const auto& info) { return std::string(info.param.name); });

using MemoryFigures = kvxtest::QueryTest;

TEST_F(MemoryFigures, NothingIsRememberedBetweenCalls) {
  fake->physicalMemory = 1024 * kMiB;
  fake->logicalMemory = 10;
  fake->freePageCount = 1;
  EXPECT_EQ(PhysicalRAM(), 1073741824.0);
  EXPECT_EQ(LogicalRAM(), 10.0);
  EXPECT_EQ(AvailableRAM(), 4096.0);
  fake->physicalMemory = 2048 * kMiB;
  fake->logicalMemory = 20;
  fake->freePageCount = 2;
  EXPECT_EQ(PhysicalRAM(), 2147483648.0);
  EXPECT_EQ(LogicalRAM(), 20.0);
  EXPECT_EQ(AvailableRAM(), 8192.0);
  EXPECT_EQ(fake->asks(Fact::PhysicalMemory), 2);
  EXPECT_EQ(fake->asks(Fact::FreePages), 2);
}

TEST_F(MemoryFigures, HostStatisticsKeepsTheRecordContract) {
  fake->freePageCount = 7;
  host_t host = mach_host_self();
  vm_statistics_data_t stats{};
  // Filled with ones so that a counter the call left untouched would read 0xFFFFFFFF; the zeros
  // expected below therefore prove it was written.
  std::memset(&stats, 0xFF, sizeof stats);
  mach_msg_type_number_t count = HOST_VM_INFO_COUNT;
  EXPECT_EQ(host_statistics(host, HOST_VM_INFO, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
  EXPECT_EQ(stats.free_count, 7u);
  EXPECT_EQ(stats.active_count, 0u) << "counters the machine does not give read 0";
  EXPECT_EQ(stats.speculative_count, 0u);
  EXPECT_EQ(count, 15u);
  count = 14;  // too small a record is refused, not overrun
  EXPECT_NE(host_statistics(host, HOST_VM_INFO, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
  // The count is read on entry as the room available, so it is restored here; otherwise the
  // refusal of 3 could be put down to the short record.
  count = HOST_VM_INFO_COUNT;
  EXPECT_NE(host_statistics(host, 3, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
  EXPECT_NE(host_statistics(host + 1, HOST_VM_INFO, reinterpret_cast<host_info_t>(&stats), &count), KERN_SUCCESS);
}

}  // namespace
