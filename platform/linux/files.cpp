// Reading whole files for the stand-in's file URLs.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "linux/linux_machine.h"

namespace kvx::platform {

std::optional<std::string> readFileHead(const std::string& path, size_t limit) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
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

}  // namespace kvx::platform
