// Video memory: the last display in list order with a numeric "IOFBMemorySize".
#include <cmath>
#include <cstdint>
#include <vector>

#include "IOKit/counts.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvx::platform::Display;
using kvx::platform::Value;

// nullopt: the framebuffer has no such property.
Value real(double r) {
  Value v;
  v.kind = Value::Kind::Real;
  v.real = r;
  return v;
}

// The remainder keeps the shift below 32, the width of the mask, where a larger shift would be
// undefined. Display 32 therefore gets bit 0, and display 33 shares bit 1 with display 1.
Display display(uint32_t id, std::optional<Value> memory) {
  Display d;
  d.id = id;
  d.openGLMask = 1u << (id % 32);
  d.framebuffer.className = "IOFramebuffer";
  if (memory) d.framebuffer.properties.emplace_back("IOFBMemorySize", *memory);
  return d;
}

// The order of the displays matters, since the last numeric value is the one expected.
struct VideoCase {
  const char* name;
  std::vector<Display> displays;
  int64_t expected;
};

// The first two rows swap the same sizes, which rules out a sum or a maximum. A value of another
// type is passed over and leaves the earlier number standing, whereas NaN counts as numeric and
// replaces the 5 before it with 0. The size 8589934592 is 2 to the 33rd, so it would be lost in a
// 32-bit result.
const VideoCase kCases[] = {
    {"two_in_order", {display(1, Value::number(268435456)), display(2, Value::number(536870912))}, 536870912},
    {"two_in_the_other_order", {display(1, Value::number(536870912)), display(2, Value::number(268435456))}, 268435456},
    {"second_without_the_property", {display(1, Value::number(536870912)), display(2, std::nullopt)}, 536870912},
    {"not_a_number_alone", {display(1, Value::string("536870912"))}, 0},
    {"not_a_number_after_a_number", {display(1, Value::number(1 << 20)), display(2, Value::data("\x01"))}, 1 << 20},
    {"beyond_four_gigabytes", {display(1, Value::number(8589934592LL))}, 8589934592LL},
    {"none_reports", {display(1, std::nullopt), display(2, std::nullopt)}, 0},
    // A real number reads as its integer part; one beyond the 64-bit range saturates and NaN
    // reads as 0 (a plain conversion would be undefined).
    {"real", {display(1, real(268435456.75))}, 268435456},
    {"real_beyond_the_range", {display(1, real(1e300))}, INT64_MAX},
    {"negative_real_beyond_the_range", {display(1, real(-1e300))}, INT64_MIN},
    {"real_nan", {display(1, Value::number(5)), display(2, real(std::nan("")))}, 0},
};

class VideoMemory : public kvxtest::QueryTest, public ::testing::WithParamInterface<VideoCase> {};

// The registry must not be built even for displays that lack the property.
TEST_P(VideoMemory, LastNumericValueInListOrder) {
  fake->displayList = GetParam().displays;
  EXPECT_EQ(MacVRAMSizeKVX(), GetParam().expected);
  EXPECT_EQ(fake->registryBuilds, 0) << "displays answer from their own services";
}

INSTANTIATE_TEST_SUITE_P(Displays, VideoMemory, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using VideoMemoryLimits = kvxtest::QueryTest;

TEST_F(VideoMemoryLimits, NoDisplayAsksNoRegistry) {
  // The count of services runs on across tests, so only its change during this call means
  // anything.
  long before = kvx::iokit::servicesHandedOut();
  EXPECT_EQ(MacVRAMSizeKVX(), 0);
  EXPECT_EQ(fake->registryBuilds, 0);
  EXPECT_EQ(kvx::iokit::servicesHandedOut(), before);
}

// Display 33 alone reports a size and the answer is still 0. Once display 32, at index 31, reports
// 1 << 29, that is the answer, although the larger figure of display 33 is still in the list.
TEST_F(VideoMemoryLimits, DisplaysBeyondThirtyTwoAreNotSeen) {
  for (uint32_t id = 1; id <= 32; ++id) fake->displayList.push_back(display(id, std::nullopt));
  fake->displayList.push_back(display(33, Value::number(1 << 30)));
  EXPECT_EQ(MacVRAMSizeKVX(), 0);
  fake->displayList[31] = display(32, Value::number(1 << 29));
  EXPECT_EQ(MacVRAMSizeKVX(), 1 << 29);
}

// Unlike the release numbers, the size is not cached: the second call must give the new figure.
TEST_F(VideoMemoryLimits, EachCallReadsTheDisplaysAsTheyAreNow) {
  fake->displayList = {display(1, Value::number(1 << 28))};
  EXPECT_EQ(MacVRAMSizeKVX(), 1 << 28);
  fake->displayList = {display(1, Value::number(1 << 29))};
  EXPECT_EQ(MacVRAMSizeKVX(), 1 << 29);
}

}  // namespace
