// User, computer and host names of the Linux machine.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "machine/linux/linux_machine.h"
#include "machine/linux/sysfacts.h"
#include "machine/linux/text.h"

namespace kvx::platform {

namespace {

std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

bool isNewline(char c) { return c == '\n' || c == '\r'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || isNewline(c); }

// Appends `c` to `s`, keeping `blankFrom` at the start of the run of blanks that ends `s`.
void appendNotingBlanks(std::string& s, size_t& blankFrom, char c) {
  if (!isBlank(c)) blankFrom = std::string::npos;
  else if (blankFrom == std::string::npos) blankFrom = s.size();
  s += c;
}

}  // namespace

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
    case State::DoubleEscape:
      push();
      break;
    default:
      break;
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
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

namespace {

// The pretty host name: the last assignment of PRETTY_HOSTNAME, absent when it is empty or not
// UTF-8 (systemd ignores such a value too).
std::optional<std::string> prettyHostName(LinuxMachine& m) {
  std::optional<std::string> content = m.read("/etc/machine-info", bounds::kConfiguration);
  if (!content) return std::nullopt;
  std::optional<std::string> name;
  for (auto& [key, value] : sysfacts::environmentAssignments(*content))
    if (key == "PRETTY_HOSTNAME") name = std::move(value);
  if (!name || name->empty() || !sysfacts::validUtf8(*name)) return std::nullopt;
  return name;
}

// The static host name: the first line of /etc/hostname that is not a comment.
std::optional<std::string> staticHostName(LinuxMachine& m) {
  std::optional<std::string> content = m.read("/etc/hostname", bounds::kConfiguration);
  if (!content) return std::nullopt;
  std::string_view text(*content);
  for (std::string_view raw : lines(text)) {
    std::string_view line = trimmed(raw);
    if (!line.empty() && line.front() != '#') return std::string(line);
  }
  return std::nullopt;
}

}  // namespace

// The effective user's account name, or the first field of its GECOS entry as the full name.
std::optional<std::string> LinuxMachine::userName(bool shortName) {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 1024);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error;
  while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (error != 0 || !found) return std::nullopt;
  if (shortName) return found->pw_name ? nonEmpty(found->pw_name) : std::nullopt;
  if (!found->pw_gecos) return std::nullopt;
  std::string_view gecos(found->pw_gecos);
  return nonEmpty(gecos.substr(0, gecos.find(',')));
}

std::optional<std::string> LinuxMachine::machineName() {
  if (auto pretty = prettyHostName(*this)) return pretty;
  return staticHostName(*this);
}

int LinuxMachine::hostName(char* buffer, size_t size) { return ::gethostname(buffer, size); }

}  // namespace kvx::platform
