// Reading the Linux machine's files, below its root.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include "linux/linux_machine.h"

namespace kvx::platform {

// Reads files and resolves links below the machine's root, passing each absolute name through
// path() first. readFile is readFileHead without a limit, and attribute builds on it to turn a
// small one-value file into text. A read that fails midway gives no value rather than the part
// already read.
std::optional<std::string> LinuxMachine::readFileHead(std::string_view absolute, size_t limit) const {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path(absolute).c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string content;
  char chunk[8192];
  size_t n;
  while (content.size() < limit &&
         (n = std::fread(chunk, 1, std::min(sizeof chunk, limit - content.size()), file.get())) > 0)
    content.append(chunk, n);
  if (std::ferror(file.get())) return std::nullopt;
  return content;
}

std::optional<std::string> LinuxMachine::readFile(const std::string& path) {
  return readFileHead(path, std::numeric_limits<size_t>::max());
}

std::string LinuxMachine::resolvedPath(std::string_view absolute) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string target = fs::canonical(path(absolute), ec).string();
  if (ec) return {};
  if (root_.empty()) return target;
  std::string root = fs::canonical(root_, ec).string();
  if (ec) return {};
  // Root "/" has to return here: for "/etc" the separator test below would look at index 1, find
  // 'e' and refuse the path.
  if (root == "/") return target;
  // A link that leads out of the root leads nowhere on this machine.
  bool inside = target.compare(0, root.size(), root) == 0 && (target.size() == root.size() || target[root.size()] == '/');
  // With root /srv/m, /srv/m/etc becomes /etc, while /srv/m2/etc shares the prefix but fails the
  // separator test.
  return inside ? target.substr(root.size()) : std::string();
}

// A file that is empty or holds only newlines and NULs gives no value, just like one that cannot
// be read.
std::optional<std::string> attribute(LinuxMachine& m, const std::string& absolute) {
  auto content = m.readFile(absolute);
  if (!content) return std::nullopt;
  std::string_view text = *content;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace kvx::platform
