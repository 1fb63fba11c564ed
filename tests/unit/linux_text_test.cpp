// The decimals of /proc/cpuinfo ("cpu MHz : 2400.000"), read without the C library's locale or
// the C++ runtime's floating-point from_chars.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "machine/linux/text.h"

namespace {

// The table pins down that positiveDecimal gives a value only when the whole text is one finite
// decimal above zero. Surrounding white space is accepted, as in " 3193.917\n", but a unit after
// the number is not. A leading sign, a comma or an exponent without digits gives nullopt.
TEST(LinuxText, PositiveDecimalsAsTheCLocaleWritesThem) {
  using kvx::platform::sysfacts::positiveDecimal;
  struct Case {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {
      {"2400.000", 2400.0},
      {" 3193.917\n", 3193.917},
      {"0.1", 0.1},
      {"1", 1.0},
      {"5.", 5.0},
      {".5", 0.5},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"1e+2", 100.0},
      {"000123.4500", 123.45},
      {"12345678901234567", 12345678901234567.0},
      {"1234567890123456789012", 1234567890123456789012.0},
      {"1e400", std::nullopt},  // not finite
      {"0", std::nullopt},
      {"0.000", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1,5", std::nullopt},
      {"2400.000 MHz", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
  };
  // Compares the doubles exactly, without a tolerance, so a result that is off by one rounding
  // step fails.
  for (const Case& c : cases) EXPECT_EQ(positiveDecimal(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
