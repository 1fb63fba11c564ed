// Reading the text of the Linux machine's files (/proc, /sys, /etc, udev data): lines, figures,
// lists and assignments (the parsers are defined in text.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvx::platform {

// The lines of a text, without their line ends; a last line without one is kept.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A text less the given characters at either end (white space by default).
inline std::string_view trimmed(std::string_view s, std::string_view junk = " \t\r\n\f\v") {
  size_t first = s.find_first_not_of(junk);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(junk) - first + 1);
}

namespace sysfacts {

// a * b, or the largest 64-bit figure where the product does not fit.
constexpr uint64_t saturatingProduct(uint64_t a, uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// A kernel figure in decimal digits, surrounding blanks allowed; nullopt for anything else (a
// sign, a fraction, trailing text). A figure beyond 64 bits saturates.
std::optional<uint64_t> decimalFigure(std::string_view text);
// A decimal number as /proc/cpuinfo writes it ("1795.497"; an exponent is read too), whatever
// the process's locale; nullopt when it is not one, is not finite, or is not above 0.
std::optional<double> positiveDecimal(std::string_view text);

// The number of processors in a kernel CPU list ("0-3,5\n" holds 5); nullopt when the text is
// not such a list.
std::optional<uint32_t> cpuListCount(std::string_view text);

// The assignments of an environment file (/etc/machine-info), in file order, unquoted.
std::vector<std::pair<std::string, std::string>> environmentAssignments(std::string_view text);
// Whether a text is well-formed UTF-8 without a zero byte.
bool validUtf8(std::string_view s);

}  // namespace sysfacts

}  // namespace kvx::platform
