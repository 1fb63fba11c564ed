// The parsers of the Linux machine's text: kernel figures and CPU lists, /proc/cpuinfo's
// decimals, environment files and UTF-8.
#include "machine/linux/text.h"

#include <charconv>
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
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
    return std::nullopt;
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
