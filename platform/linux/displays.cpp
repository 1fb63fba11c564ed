// The Linux machine's active displays: the connected DRM outputs, sorted by name, the first one
// main. A framebuffer reports "IOFBMemorySize" only where the card's driver tells its video
// memory (amdgpu's mem_info_vram_total). A headless machine has no display.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "linux/linux_machine.h"

namespace kvx::platform {

namespace fs = std::filesystem;

std::vector<Display> LinuxMachine::displays() {
  const fs::path drm = "/sys/class/drm";
  std::vector<std::string> outputs;
  std::error_code ec;
  for (fs::directory_iterator it(path(drm.string()), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Outputs are named card<N>-<connector>; the cards themselves have no dash.
    if (name.rfind("card", 0) == 0 && name.find('-') != std::string::npos) outputs.push_back(name);
  }
  std::sort(outputs.begin(), outputs.end());

  std::vector<Display> list;
  for (const std::string& name : outputs) {
    if (attribute(*this, drm / name / "status") != std::optional<std::string>("connected")) continue;
    Display d;
    auto connector = attribute(*this, drm / name / "connector_id");
    d.id = connector ? static_cast<uint32_t>(std::strtoul(connector->c_str(), nullptr, 10)) : 0;
    if (d.id == 0) d.id = static_cast<uint32_t>(list.size() + 1);
    d.openGLMask = list.size() < 32 ? 1u << list.size() : 0;
    d.framebuffer.className = "IOFramebuffer";
    std::string card = name.substr(0, name.find('-'));
    if (auto vram = attribute(*this, drm / card / "device" / "mem_info_vram_total")) {
      char* end = nullptr;
      long long bytes = std::strtoll(vram->c_str(), &end, 10);
      if (end != vram->c_str() && *end == '\0' && bytes > 0)
        d.framebuffer.properties.emplace_back("IOFBMemorySize", Value::number(bytes));
    }
    list.push_back(std::move(d));
  }
  return list;
}

}  // namespace kvx::platform
