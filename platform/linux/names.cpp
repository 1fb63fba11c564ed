// User, computer and host names of the Linux machine.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "linux/linux_machine.h"
#include "linux/text.h"

namespace kvx::platform {

namespace {

std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The value of a shell-style assignment NAME=value: quotes removed, backslash escapes resolved.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      else out += c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (c == '"' && quote == '"') {
      quote = 0;
    } else if ((c == '"' || c == '\'') && !quote) {
      quote = c;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> prettyHostName(LinuxMachine& m) {
  std::optional<std::string> content = m.read("/etc/machine-info", bounds::kConfiguration);
  if (!content) return std::nullopt;
  std::string_view text(*content);
  constexpr std::string_view key = "PRETTY_HOSTNAME=";
  for (std::string_view raw : lines(text)) {
    std::string_view line = trimmed(raw);
    if (line.substr(0, key.size()) == key) return nonEmpty(unquote(line.substr(key.size())));
  }
  return std::nullopt;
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
