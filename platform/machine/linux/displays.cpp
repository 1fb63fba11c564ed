// The Linux machine's active displays: the connected DRM outputs, sorted by name, the first one
// main. A framebuffer reports "IOFBMemorySize" only where the card's driver tells its video
// memory (amdgpu's mem_info_vram_total). A headless machine has no display.
#include <unistd.h>

#include <algorithm>
#include <map>

#include "machine/linux/kept.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/text.h"

namespace kvx::platform {

namespace {

// The video memory that the card's driver reports, in bytes.
std::optional<int64_t> videoMemory(const LinuxMachine& m, const std::string& card) {
  auto vram = attribute(m, "/sys/class/drm/" + card + "/device/mem_info_vram_total");
  if (!vram) return std::nullopt;
  std::optional<uint64_t> bytes = sysfacts::decimalFigure(*vram);
  if (!bytes || *bytes == 0) return std::nullopt;
  return static_cast<int64_t>(std::min<uint64_t>(*bytes, INT64_MAX));
}

// The names of the DRM outputs, card<N>-<connector> (the cards themselves have no dash), and of
// the render nodes, renderD<N>.
struct DrmEntries {
  std::vector<std::string> outputs, renderNodes;
};

DrmEntries drmEntries(const LinuxMachine& m) {
  DrmEntries found;
  Folder folder(m, "/sys/class/drm");
  while (const char* entry = folder.next()) {
    std::string_view name(entry);
    if (name.substr(0, 4) == "card" && name.find('-') != std::string_view::npos) found.outputs.emplace_back(name);
    else if (name.substr(0, 7) == "renderD") found.renderNodes.emplace_back(name);
  }
  std::sort(found.outputs.begin(), found.outputs.end());
  return found;
}

// Whether a render node's device is bound to a driver that renders: vgem and vkms are the
// kernel's virtual ones, which render nothing.
bool hardwareRenderNode(const LinuxMachine& m, const std::vector<std::string>& nodes) {
  for (const std::string& node : nodes) {
    char target[4096];
    ssize_t n = ::readlink(m.path("/sys/class/drm/" + node + "/device/driver").c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) continue;
    std::string_view driver(target, static_cast<size_t>(n));
    driver = driver.substr(driver.rfind('/') + 1);
    if (!driver.empty() && driver != "vgem" && driver != "vkms") return true;
  }
  return false;
}

}  // namespace

std::vector<Display> LinuxMachine::displays() {
  const std::string drm = "/sys/class/drm/";
  DrmEntries entries = drmEntries(*this);
  const std::vector<std::string>& outputs = entries.outputs;

  std::vector<Display> list;
  std::map<std::string, std::optional<int64_t>> cards;  // each card's memory, read once per scan
  uint32_t masks = 0;
  for (const std::string& name : outputs) {
    if (attribute(*this, drm + name + "/status") != std::optional<std::string>("connected")) continue;
    Display d;
    {
      // Connector numbers repeat across cards, so an output is known by its name; the names a
      // machine has are few, and each keeps its identifier.
      std::lock_guard<std::mutex> hold(kept_->displayLock);
      auto [at, added] = kept_->displayIds.try_emplace(name, static_cast<uint32_t>(kept_->displayIds.size() + 1));
      d.id = at->second;
    }
    d.openGLMask = list.size() < 32 ? 1u << list.size() : 0;
    masks |= d.openGLMask;
    d.framebuffer.className = "IOFramebuffer";
    std::string card = name.substr(0, name.find('-'));
    auto memory = cards.find(card);
    if (memory == cards.end()) memory = cards.emplace(card, videoMemory(*this, card)).first;
    if (memory->second) d.framebuffer.properties.emplace_back("IOFBMemorySize", Value::number(*memory->second));
    list.push_back(std::move(d));
  }
  kept_->shownMasks = masks;
  kept_->anyShown = !list.empty();
  // Asked only where a display could use it.
  kept_->hardwareRenderNode = !list.empty() && hardwareRenderNode(*this, entries.renderNodes);
  kept_->scanned = true;
  return list;
}

}  // namespace kvx::platform
