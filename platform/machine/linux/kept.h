// What the Linux machine keeps between calls: a fact read once and kept once its reading is
// complete, and what a machine object keeps (the processor's brand leaves, the display
// identifiers).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace kvx::platform {
class LinuxMachine;
}

namespace kvx::platform::sysfacts {

// Whether the last failed call failed for want of a descriptor or of memory: a failure that says
// nothing of the machine, so what it made unreadable is not kept.
bool resourcesShort();

// A fact that cannot change while the system runs, read once and kept, but only once a reading is
// complete: a reading cut short for want of resources gives this call its answer, and the next
// call reads again. Readings are made one at a time.
template <class T>
struct Reading {
  T value{};
  bool complete = true;
};
template <class T>
class KeptFact {
 public:
  template <class Read>
  T get(Read read) {
    if (kept_.load(std::memory_order_acquire)) return value_;
    std::lock_guard<std::mutex> hold(lock_);
    if (kept_.load(std::memory_order_relaxed)) return value_;
    Reading<T> reading = read();
    if (!reading.complete) return reading.value;
    value_ = std::move(reading.value);
    kept_.store(true, std::memory_order_release);
    return value_;
  }
  // Held across fork by the fork handler.
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::atomic<bool> kept_{false};
  T value_{};
};

// What a Linux machine keeps between calls: facts that cannot change while the system runs and
// the display identifiers it has handed out.
struct Kept {
  // Filled once under `fillLock`, then read without it once the flag is set (an acquire load is
  // all a later call pays; std::call_once costs thread-local stores at every call).
  std::mutex fillLock;

  // The processor's brand leaves, 0x80000000 and 0x80000002 to 0x80000004 (on ARM, made from
  // the brand text of its designs).
  std::atomic<bool> brandKept{false};
  CpuidRegisters brand[4];

  // One identifier per output name (card1-HDMI-A-1), handed out in the order first seen, so
  // identifiers are unique across cards and stable between scans.
  std::mutex displayLock;
  std::map<std::string, uint32_t> displayIds;
  // The OpenGL masks of the displays of the last scan, for the pixel-format check.
  std::atomic<bool> scanned{false};
  std::atomic<uint32_t> shownMasks{0};
  std::atomic<bool> anyShown{false};
  // Whether that scan found a render node of a hardware driver: without one, EGL could offer
  // only a software rasteriser, so it is not loaded at all.
  std::atomic<bool> hardwareRenderNode{false};

  Kept() = default;
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  ~Kept();
};

}  // namespace kvx::platform::sysfacts
