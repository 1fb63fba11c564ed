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

#include "calls/flight.h"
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
// call reads again. One thread reads at a time, under no lock (the host's fork never waits for a
// read); the others wait for its reading, and the lock is held only to keep it. A call made on the
// reading thread while its reading is under way (a handler that interrupted it) cannot wait for
// it: it reads again itself without keeping the reading, or, where `ReadInside` is false (a probe
// that must not be entered twice), answers an empty value.
template <class T>
struct Reading {
  T value{};
  bool complete = true;
};
template <class T, bool ReadInside = true>
class KeptFact {
 public:
  template <class Read>
  T get(Read read) {
    if (kept_.load(std::memory_order_acquire)) return value_;
    switch (flight_.take([this] { return kept_.load(std::memory_order_acquire); })) {
      case flight::Turn::Done: return value_;
      case flight::Turn::Inside:
        if constexpr (ReadInside) return read().value;
        return T{};
      case flight::Turn::Mine: break;
    }
    flight::Landing landing(flight_);
    Reading<T> reading = read();
    if (!reading.complete) return reading.value;
    std::lock_guard<std::mutex> hold(lock_);
    value_ = std::move(reading.value);
    kept_.store(true, std::memory_order_release);
    return value_;
  }
  // Held across fork by the fork handler, so that no child finds a reading half kept.
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  flight::Flight flight_;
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
