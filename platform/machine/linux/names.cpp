// User, computer and host names of the Linux machine.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "machine/linux/linux_machine.h"
#include "machine/linux/text.h"

namespace kvx::platform {

namespace {

std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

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

// The C library's host name (the kernel's node name, at most 64 bytes).
std::optional<std::string> LinuxMachine::hostName() {
  char buffer[256] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return std::string(buffer);
}

}  // namespace kvx::platform
