#include <vector>

#include "CoreServices/CoreServices.h"
#include "System/sysctl.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

constexpr uint32_t kMclk = 0x6D636C6B, kPclk = 0x70636C6B, kBclm = 0x62636C6D, kBclk = 0x62636C6B;

struct ClockCase {
  const char* name;
  std::optional<int32_t> megahertz, hertz;  // nullopt: the selector fails
  double expect;
  bool asksHertz;
};

const ClockCase kClockCases[] = {
    {"megahertz_scaled", 2400, 5, 2400000000.0, false},
    {"megahertz_zero", 0, 5, 0.0, false},
    {"megahertz_negative", -1, 5, -1000000.0, false},
    {"megahertz_most_negative", INT32_MIN, 5, -2147483648.0 * 1000000.0, false},
    {"megahertz_largest", INT32_MAX, 5, 2147483647.0 * 1000000.0, false},
    {"hertz_unscaled", std::nullopt, 1830000000, 1830000000.0, true},
    {"hertz_high_bit_is_signed", std::nullopt, static_cast<int32_t>(0x80000000u), -2147483648.0, true},
    {"both_fail", std::nullopt, std::nullopt, -1.0, true},
};

// The processor clock (both of its methods) and the bus clock take the same steps with their
// own selectors.
struct Clock {
  const char* name;
  double (*query)();
  uint32_t megahertz, hertz;
};
const Clock kClocks[] = {
    {"rbGetCPUSpeed", rbGetCPUSpeed, kMclk, kPclk},
    {"_GetCPUSpeed", _GetCPUSpeed, kMclk, kPclk},
    {"rbGetBusSpeed", rbGetBusSpeed, kBclm, kBclk},
};

class Clocks : public kvxtest::QueryTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(Clocks, MegahertzThenHertz) {
  const ClockCase& c = GetParam();
  for (const Clock& clock : kClocks) {
    SCOPED_TRACE(clock.name);
    fake->gestaltAnswers.clear();
    fake->gestaltLog.clear();
    if (c.megahertz) fake->gestaltAnswers[clock.megahertz] = *c.megahertz;
    if (c.hertz) fake->gestaltAnswers[clock.hertz] = *c.hertz;
    EXPECT_EQ(clock.query(), c.expect);
    std::vector<uint32_t> asked{clock.megahertz};
    if (c.asksHertz) asked.push_back(clock.hertz);
    EXPECT_EQ(fake->gestaltLog, asked);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Clocks, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BusCase {
  const char* name;
  std::optional<int32_t> bclm, bclk;
  double expectDouble;
  int32_t expectInteger;
};

const BusCase kBusCases[] = {
    {"bclm_fails_bclk_answers", std::nullopt, 133000000, 133000000.0, 133000000},
    {"bclm_answers_bclk_fails", 133, std::nullopt, 133000000.0, -1},
    {"both_answer", 200, 199999999, 200000000.0, 199999999},
    {"bclk_high_bit", std::nullopt, static_cast<int32_t>(0x80000000u), -2147483648.0, INT32_MIN},
    {"both_fail", std::nullopt, std::nullopt, -1.0, -1},
};

class BusSpeed : public kvxtest::QueryTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusSpeed, DoubleTriesBothIntegerOnlyHertz) {
  const BusCase& c = GetParam();
  if (c.bclm) fake->gestaltAnswers[kBclm] = *c.bclm;
  if (c.bclk) fake->gestaltAnswers[kBclk] = *c.bclk;
  EXPECT_EQ(rbGetBusSpeed(), c.expectDouble);
  fake->gestaltLog.clear();
  EXPECT_EQ(_GetBusSpeed(), c.expectInteger);
  EXPECT_EQ(fake->gestaltLog, std::vector<uint32_t>{kBclk});
}

INSTANTIATE_TEST_SUITE_P(Cases, BusSpeed, ::testing::ValuesIn(kBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
  int16_t speed;
  int32_t expect;
};
const SpeedCase kSpeedCases[] = {{2400, 2400}, {0, 0}, {-1, -1}, {INT16_MAX, 32767}, {INT16_MIN, -32768}};

using ProcessorSpeeds = kvxtest::QueryTest;

TEST_F(ProcessorSpeeds, SixteenBitsWidenedWithTheirSign) {
  for (const SpeedCase& c : kSpeedCases) {
    fake->currentSpeed = c.speed;
    fake->minimumSpeed = static_cast<int16_t>(c.speed / 2);
    fake->maximumSpeed = static_cast<int16_t>(c.speed / 3);
    EXPECT_EQ(_CurrentProcessorSpeed(), c.expect);
    EXPECT_EQ(_MinimumProcessorSpeed(), c.speed / 2);
    EXPECT_EQ(_MaximumProcessorSpeed(), c.speed / 3);
  }
  EXPECT_TRUE(fake->gestaltLog.empty());
}

struct CountCase {
  const char* name;
  int result;
  int32_t ncpu;
  int32_t expect;
};
const CountCase kCountCases[] = {
    {"eight", 0, 8, 8},
    {"one", 0, 1, 1},
    {"zero_read_is_passed_on", 0, 0, 0},
    {"sysctl_fails", -1, 8, 1},
};

class Count : public kvxtest::QueryTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Count, SysctlOrOne) {
  const CountCase& c = GetParam();
  fake->ncpuResult = c.result;
  fake->ncpu = c.ncpu;
  EXPECT_EQ(ProcessorCount(), c.expect);
}

INSTANTIATE_TEST_SUITE_P(Cases, Count, ::testing::ValuesIn(kCountCases),
                         [](const auto& info) { return std::string(info.param.name); });

using CpuCount = kvxtest::QueryTest;

TEST_F(CpuCount, PassesTheMultiprocessingCountThrough) {
  for (uint32_t n : {1u, 16u, 0u, 0xFFFFFFFFu}) {
    fake->processors = n;
    EXPECT_EQ(_GetCPUCount(), static_cast<int32_t>(n));
  }
  fake->ncpuResult = -1;  // the kernel value plays no part
  fake->processors = 4;
  EXPECT_EQ(_GetCPUCount(), 4);
}

TEST(SysctlService, WritesAreRefused) {
  kvx::platform::ScopedFakeMachine fake;
  fake->ncpu = 8;
  int name[2] = {CTL_HW, HW_NCPU};
  int32_t value = 0, replacement = 2;
  size_t length = sizeof value;
  EXPECT_EQ(sysctl(name, 2, &value, &length, &replacement, sizeof replacement), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sysctl(name, 2, &value, &length, nullptr, 0), 0);
  EXPECT_EQ(value, 8);
}

}  // namespace
