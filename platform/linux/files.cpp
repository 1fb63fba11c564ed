// Reading whole files for the stand-in's file URLs.
#include <cstdio>
#include <memory>

#include "linux/linux_machine.h"

namespace kvx::platform {

std::optional<std::string> LinuxMachine::readFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return std::nullopt;
  std::string content;
  char chunk[8192];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.append(chunk, n);
  if (std::ferror(file.get())) return std::nullopt;
  return content;
}

}  // namespace kvx::platform
