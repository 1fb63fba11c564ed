#include "calls/fork.h"

#include <pthread.h>

namespace kvx::forking {

namespace {

struct Slot {
  const char* name;
  unsigned rank;
  void (*hold)();
  void (*release)();
};

// Zero-initialised before any static object is constructed; filled, in rank order, by the parts'
// construction while the plug-in loads (one thread).
Slot slots[kMaxParts];
size_t used;
size_t dropped;

}  // namespace

Part::Part(const char* name, unsigned rank, void (*hold)(), void (*release)()) noexcept {
  size_t at = 0;
  while (at < used && slots[at].rank < rank) ++at;
  if (used == kMaxParts || (at < used && slots[at].rank == rank) || !hold || !release) {
    ++dropped;
    return;
  }
  for (size_t i = used; i > at; --i) slots[i] = slots[i - 1];
  slots[at] = Slot{name, rank, hold, release};
  ++used;
}

size_t partCount() { return used; }
const char* partName(size_t index) { return index < used ? slots[index].name : nullptr; }
size_t droppedParts() { return dropped; }

void prepare() {
  for (size_t i = 0; i < used; ++i) slots[i].hold();
}

// The same in the parent and in the child: the thread that forked holds every lock, and the
// child's one thread is that thread.
void afterFork() {
  for (size_t i = used; i > 0; --i) slots[i - 1].release();
}

namespace {
// Registered when the plug-in is loaded; the bundle is never unloaded, so this is once.
[[maybe_unused]] const int registered = pthread_atfork(&prepare, &afterFork, &afterFork);
}  // namespace

}  // namespace kvx::forking
