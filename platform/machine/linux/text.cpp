// The parsers of the Linux machine's text: kernel figures and CPU lists, /proc/cpuinfo's
// decimals, environment files and UTF-8.
#include "machine/linux/text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace kvx::platform {

namespace {

bool isNewline(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || isNewline(c); }

// Appends `c` to `s`, keeping `blankFrom` at the start of the run of blanks that ends `s`.
void appendNotingBlanks(std::string& s, size_t& blankFrom, char c) {
  if (!isBlank(c)) blankFrom = std::string::npos;
  else if (blankFrom == std::string::npos) blankFrom = s.size();
  s += c;
}

// A decimal number as the C locale writes it ([digits][.digits][e[+-]digits]), whatever locale the
// host has set (strtod follows it): the oldest C++ runtime the product is built with (GCC 10's) has
// no floating-point std::from_chars. Up to 19 significant digits are read; a figure below 2^53
// within 22 powers of ten of it is exact (both factors are exact doubles, and one multiplication
// or division rounds correctly), as every figure the kernel writes is.
std::optional<double> decimalNumber(std::string_view text) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  uint64_t mantissa = 0;
  int significant = 0, scale = 0;
  bool any = false;
  size_t i = 0;
  auto take = [&](bool fraction) {
    for (; i < text.size() && digit(text[i]); ++i) {
      any = true;
      if (significant < 19) {
        mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
        if (mantissa != 0) ++significant;
        if (fraction) --scale;
      } else if (!fraction) {
        ++scale;
      }
    }
  };
  take(false);
  if (i < text.size() && text[i] == '.') {
    ++i;
    take(true);
  }
  if (!any) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (i == text.size() || !digit(text[i])) return std::nullopt;
    int exponent = 0;
    for (; i < text.size() && digit(text[i]); ++i) exponent = std::min(exponent * 10 + (text[i] - '0'), 100000);
    scale += negative ? -exponent : exponent;
  }
  if (i != text.size()) return std::nullopt;
  if (mantissa == 0) return 0.0;
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const double m = static_cast<double>(mantissa);
  if (mantissa < (uint64_t{1} << 53) && scale >= -22 && scale <= 22)
    return scale >= 0 ? m * kPowers[scale] : m / kPowers[-scale];
  // Past the largest double there is none, as from_chars says.
  if (significant + scale - 1 > DBL_MAX_10_EXP) return std::nullopt;
  // Beyond that, near enough (the kernel writes no such figure), by steps: pow()'s one version in
  // the oldest C libraries is not the newer one.
  double value = m;
  for (int step = 0; step < scale && value <= DBL_MAX; ++step) value *= 10;
  for (int step = 0; step > scale && value > 0; --step) value /= 10;
  // Stored, so that the check holds for the double itself (i386's x87 registers hold more range).
  volatile double stored = value;
  if (!std::isfinite(stored)) return std::nullopt;
  return stored;
}

}  // namespace

std::optional<uint64_t> sysfacts::decimalFigure(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned digit = static_cast<unsigned>(c - '0');
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  return value;
}

std::optional<double> sysfacts::positiveDecimal(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  std::optional<double> value = decimalNumber(text);
  if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
  return value;
}

std::optional<uint32_t> sysfacts::cpuListCount(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  uint64_t count = 0;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view range = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (comma != std::string_view::npos && text.empty()) return std::nullopt;  // a trailing comma
    size_t dash = range.find('-');
    auto number = [](std::string_view digits) -> std::optional<uint64_t> {
      if (trimmed(digits).size() != digits.size()) return std::nullopt;  // no blanks inside the list
      return decimalFigure(digits);
    };
    std::optional<uint64_t> first = number(range.substr(0, dash));
    std::optional<uint64_t> last = dash == std::string_view::npos ? first : number(range.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    count += *last - *first + 1;
    if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
  }
  return static_cast<uint32_t>(count);
}

// The assignments of an environment file, read as systemd reads /etc/machine-info: a line
// starting with # or ; is a comment; a key runs to '=' (surrounding blanks dropped); a value
// starting with ' runs literally to the next '; one starting with " runs to the next unescaped ",
// where \" \\ \` \$ stand for the character, a backslash before a line end joins the lines, and
// any other backslash stays; outside quotes a backslash takes the next character as it is
// (a line end is eaten) and trailing blanks are dropped. Quoted and unquoted pieces that follow
// one another without a line end make one value; a line without '=' is ignored.
std::vector<std::pair<std::string, std::string>> sysfacts::environmentAssignments(std::string_view text) {
  enum class State { PreKey, Key, PreValue, Value, ValueEscape, Single, Double, DoubleEscape, Comment };
  std::vector<std::pair<std::string, std::string>> out;
  State state = State::PreKey;
  std::string key, value;
  size_t keyBlank = std::string::npos, valueBlank = std::string::npos;  // where trailing blanks start
  auto push = [&] {
    if (keyBlank != std::string::npos) key.resize(keyBlank);
    out.emplace_back(std::move(key), std::move(value));
    key.clear();
    value.clear();
    keyBlank = valueBlank = std::string::npos;
  };
  for (char c : text) {
    switch (state) {
      case State::PreKey:
        if (c == '#' || c == ';') state = State::Comment;
        else if (!isBlank(c)) {
          state = State::Key;
          key.assign(1, c);
          keyBlank = std::string::npos;
        }
        break;
      case State::Key:
        if (isNewline(c)) {
          state = State::PreKey;
          key.clear();
        } else if (c == '=') {
          state = State::PreValue;
          valueBlank = std::string::npos;
        } else {
          appendNotingBlanks(key, keyBlank, c);
        }
        break;
      case State::PreValue:
        if (isNewline(c)) {
          state = State::PreKey;
          push();
        } else if (c == '\'') state = State::Single;
        else if (c == '"') state = State::Double;
        else if (c == '\\') state = State::ValueEscape;
        else if (!isBlank(c)) {
          state = State::Value;
          value += c;
        }
        break;
      case State::Value:
        if (isNewline(c)) {
          state = State::PreKey;
          if (valueBlank != std::string::npos) value.resize(valueBlank);
          push();
        } else if (c == '\\') {
          state = State::ValueEscape;
          valueBlank = std::string::npos;
        } else {
          appendNotingBlanks(value, valueBlank, c);
        }
        break;
      case State::ValueEscape:
        state = State::Value;
        if (!isNewline(c)) value += c;
        break;
      case State::Single:
        if (c == '\'') state = State::PreValue;
        else value += c;
        break;
      case State::Double:
        if (c == '"') state = State::PreValue;
        else if (c == '\\') state = State::DoubleEscape;
        else value += c;
        break;
      case State::DoubleEscape:
        state = State::Double;
        if (c == '"' || c == '\\' || c == '`' || c == '$') value += c;
        else if (c != '\n') {
          value += '\\';
          value += c;
        }
        break;
      case State::Comment:
        if (isNewline(c)) state = State::PreKey;
        break;
    }
  }
  switch (state) {
    case State::Value:
      if (valueBlank != std::string::npos) value.resize(valueBlank);
      push();
      break;
    case State::PreValue:
    case State::ValueEscape:
    case State::Single:
    case State::Double:
    case State::DoubleEscape: push(); break;
    default: break;
  }
  return out;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing beyond U+10FFFF, and no zero byte (the name is handed on as a C string).
bool sysfacts::validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b == 0) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) length = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) length = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) length = 4, cp = b & 0x07;
    else return false;
    if (s.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

}  // namespace kvx::platform
