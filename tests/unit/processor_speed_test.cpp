#include <vector>

#include "CoreServices/CoreServices.h"
#include "System/sysctl.h"
#include "calls/faults.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using Fact = kvx::platform::FakeMachine::Fact;

// Each clock is one fact, in Hz, that Gestalt reports twice: in megahertz ('mclk', 'bclm';
// rounded) and in hertz ('pclk', 'bclk'), each clamped to INT32_MAX. The megahertz selector is
// asked first; a fault on that first ask is what makes it alone fail.
struct ClockCase {
  const char* name;
  std::optional<uint64_t> hz;  // nullopt: the machine has no clock
  bool megahertzFails;
  double expect;
  bool asksHertz;
};

const ClockCase kClockCases[] = {
    {"megahertz_scaled", 2400000000u, false, 2400000000.0, false},
    {"megahertz_rounded", 2399500000u, false, 2400000000.0, false},
    {"megahertz_zero", 400000, false, 0.0, false},
    {"megahertz_half_rounds_up", 1500000, false, 2000000.0, false},
    {"megahertz_below_half_rounds_down", 1499999, false, 1000000.0, false},
    {"megahertz_largest", UINT64_MAX, false, 2147483647.0 * 1000000.0, false},
    {"hertz_unscaled", 1830000000, true, 1830000000.0, true},
    {"hertz_clamped_never_negative", 0x80000000u, true, 2147483647.0, true},
    {"both_fail", std::nullopt, false, -1.0, true},
};

// The processor clock (both of its methods) and the bus clock take the same steps with their
// own selectors.
struct Clock {
  const char* name;
  double (*query)();
  std::optional<uint64_t> kvx::platform::FakeMachine::*fact;
  Fact asked;
};
const Clock kClocks[] = {
    {"rbGetCPUSpeed", rbGetCPUSpeed, &kvx::platform::FakeMachine::processorClock, Fact::ProcessorClock},
    {"_GetCPUSpeed", _GetCPUSpeed, &kvx::platform::FakeMachine::processorClock, Fact::ProcessorClock},
    {"rbGetBusSpeed", rbGetBusSpeed, &kvx::platform::FakeMachine::busClock, Fact::BusClock},
};

class Clocks : public kvxtest::QueryTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(Clocks, MegahertzThenHertz) {
  const ClockCase& c = GetParam();
  for (const Clock& clock : kClocks) {
    SCOPED_TRACE(clock.name);
    fake->processorClock = fake->busClock = std::nullopt;
    fake->asked.clear();
    (*fake).*clock.fact = c.hz;
    if (c.megahertzFails) kvx::faults::arm(1);
    EXPECT_EQ(clock.query(), c.expect);
    kvx::faults::disarm();
    EXPECT_EQ(fake->asked, std::vector<Fact>(c.asksHertz ? 2 : 1, clock.asked));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Clocks, ::testing::ValuesIn(kClockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The double asks 'bclm' then 'bclk'; the integer asks 'bclk' alone.
struct BusCase {
  const char* name;
  std::optional<uint64_t> hz;
  bool bclmFails, bclkFails;  // a fault on the double's first ask, on the integer's only ask
  double expectDouble;
  int32_t expectInteger;
};

const BusCase kBusCases[] = {
    {"bclm_fails_bclk_answers", 133000000, true, false, 133000000.0, 133000000},
    {"bclm_answers_bclk_fails", 133000000, false, true, 133000000.0, -1},
    {"both_answer", 199999999, false, false, 200000000.0, 199999999},
    {"bclk_clamped", 0x80000000u, false, false, 2147000000.0, INT32_MAX},
    {"both_fail", std::nullopt, false, false, -1.0, -1},
};

class BusSpeed : public kvxtest::QueryTest, public ::testing::WithParamInterface<BusCase> {};

TEST_P(BusSpeed, DoubleTriesBothIntegerOnlyHertz) {
  const BusCase& c = GetParam();
  fake->busClock = c.hz;
  if (c.bclmFails) kvx::faults::arm(1);
  EXPECT_EQ(rbGetBusSpeed(), c.expectDouble);
  kvx::faults::disarm();
  fake->asked.clear();
  if (c.bclkFails) kvx::faults::arm(1);
  EXPECT_EQ(_GetBusSpeed(), c.expectInteger);
  kvx::faults::disarm();
  EXPECT_EQ(fake->asked, std::vector<Fact>{Fact::BusClock});
}

INSTANTIATE_TEST_SUITE_P(Cases, BusSpeed, ::testing::ValuesIn(kBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Speeds come in MHz; the calls round them to a signed 16-bit figure, clamped at INT16_MAX, and
// give 0 for a speed the machine lacks.
struct SpeedCase {
  std::optional<double> speed;
  int32_t expect;
};
const SpeedCase kSpeedCases[] = {{2400, 2400},        {0, 0},         {-1, -1},       {INT16_MAX, 32767},
                                 {INT16_MIN, -32768}, {2399.5, 2400}, {40000, 32767}, {std::nullopt, 0}};

using ProcessorSpeeds = kvxtest::QueryTest;

TEST_F(ProcessorSpeeds, SixteenBitsWidenedWithTheirSign) {
  for (const SpeedCase& c : kSpeedCases) {
    fake->currentSpeed = c.speed;
    fake->minimumSpeed = fake->maximumSpeed = std::nullopt;
    if (c.speed) {
      fake->minimumSpeed = static_cast<int32_t>(*c.speed) / 2;
      fake->maximumSpeed = static_cast<int32_t>(*c.speed) / 3;
    }
    EXPECT_EQ(_CurrentProcessorSpeed(), c.expect);
    EXPECT_EQ(_MinimumProcessorSpeed(), c.speed ? static_cast<int32_t>(*c.speed) / 2 : 0);
    EXPECT_EQ(_MaximumProcessorSpeed(), c.speed ? static_cast<int32_t>(*c.speed) / 3 : 0);
  }
  // No other fact is asked (no Gestalt clock).
  EXPECT_EQ(fake->asks(Fact::ProcessorSpeed), static_cast<int>(fake->asked.size()));
}

struct CountCase {
  const char* name;
  std::optional<uint32_t> processors;  // nullopt: the machine has no count
  int32_t expect;
};
const CountCase kCountCases[] = {
    {"eight", 8, 8},
    {"one", 1, 1},
    {"zero_read_is_passed_on", 0, 0},
    {"sysctl_fails", std::nullopt, 1},
};

class Count : public kvxtest::QueryTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(Count, SysctlOrOne) {
  const CountCase& c = GetParam();
  fake->processors = c.processors;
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
  // A count that cannot be read is the Multiprocessing call's 0, not the sysctl query's 1.
  fake->processors = std::nullopt;
  EXPECT_EQ(_GetCPUCount(), 0);
  EXPECT_EQ(ProcessorCount(), 1);
}

TEST(SysctlService, WritesAreRefused) {
  kvx::platform::ScopedFakeMachine fake;
  fake->processors = 8;
  int name[2] = {CTL_HW, HW_NCPU};
  int32_t value = 0, replacement = 2;
  size_t length = sizeof value;
  EXPECT_EQ(sysctl(name, 2, &value, &length, &replacement, sizeof replacement), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sysctl(name, 2, &value, &length, nullptr, 0), 0);
  EXPECT_EQ(value, 8);
}

// The calls fill the caller's buffer with the machine's 32-bit value: a null buffer asks for the
// size, a buffer too small or a name not served fails, and a value the machine lacks fails.
TEST(SysctlService, BuffersAndNames) {
  kvx::platform::ScopedFakeMachine fake;
  fake->processors = 6;
  fake->cpuType = 7;
  int ncpu[2] = {CTL_HW, HW_NCPU};
  size_t length = 0;
  EXPECT_EQ(sysctl(ncpu, 2, nullptr, &length, nullptr, 0), 0);
  EXPECT_EQ(length, sizeof(int32_t));
  int16_t small = 0;
  length = sizeof small;
  EXPECT_EQ(sysctl(ncpu, 2, &small, &length, nullptr, 0), -1);
  EXPECT_EQ(small, 0);
  int32_t value = 0;
  length = sizeof value;
  EXPECT_EQ(sysctl(ncpu, 1, &value, &length, nullptr, 0), -1);
  int other[2] = {CTL_HW, 4};
  EXPECT_EQ(sysctl(other, 2, &value, &length, nullptr, 0), -1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(sysctlbyname("hw.cputype", &value, &length, nullptr, 0), 0);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(sysctlbyname("hw.cpusubtype", &value, &length, nullptr, 0), -1) << "the machine has no subtype";
  EXPECT_EQ(sysctlbyname("hw.ncpu", &value, &length, nullptr, 0), -1) << "a name not served";
  EXPECT_EQ(value, 7);
  EXPECT_EQ(fake->asked,
            (std::vector<Fact>{Fact::ProcessorCount, Fact::ProcessorCount, Fact::MachCpuType, Fact::MachCpuSubtype}));
}

}  // namespace
