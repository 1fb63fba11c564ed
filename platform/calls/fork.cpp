#include "calls/fork.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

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

// The handler's state from prepare to the end of the fork, one fork at a time: the C library runs
// the handlers of two forks one after the other since 2.28, and this lock keeps older ones to it.
std::mutex handlerLock;
enum class Phase { Idle, Prepared, Parent, Child };
Phase phase = Phase::Idle;
long forkingThread = 0;

// The locks not taken before this fork: held by the forking thread itself, or (a lock held across
// first-use work) busy on another thread. The plug-in has fewer than this.
enum class Untaken { HeldHere, Busy };
struct Skipped {
  std::mutex* lock;
  Untaken why;
};
constexpr size_t kMaxSkipped = 32;
Skipped skipped[kMaxSkipped];
size_t skippedCount = 0;

// Whether the forking thread holds the lock: the C library keeps the owner's thread number in
// every mutex it locks.
bool heldHere(std::mutex& lock) {
  return __atomic_load_n(&lock.native_handle()->__data.__owner, __ATOMIC_RELAXED) == forkingThread;
}

void skip(std::mutex& lock, Untaken why) { skipped[skippedCount++] = Skipped{&lock, why}; }

const Skipped* skippedEntry(const std::mutex& lock) {
  for (size_t i = 0; i < skippedCount; ++i)
    if (skipped[i].lock == &lock) return &skipped[i];
  return nullptr;
}

void releaseAll() {
  for (size_t i = used; i > 0; --i) slots[i - 1].release();
  skippedCount = 0;
  phase = Phase::Idle;
  handlerLock.unlock();
}

}  // namespace

void take(std::mutex& lock) {
  if (skippedCount < kMaxSkipped && heldHere(lock)) return skip(lock, Untaken::HeldHere);
  lock.lock();
}

void takeUnlessBusy(std::mutex& lock) {
  if (skippedCount < kMaxSkipped && heldHere(lock)) return skip(lock, Untaken::HeldHere);
  if (lock.try_lock()) return;
  if (skippedCount < kMaxSkipped) return skip(lock, Untaken::Busy);
  lock.lock();
}

void giveBack(std::mutex& lock) {
  const Skipped* s = skippedEntry(lock);
  if (!s) return lock.unlock();
  // In the parent its holder gives it back itself. The child has only the forking thread: what
  // that thread held it may take again now; what another thread held across its work is made
  // afresh, and the work is done again.
  if (phase != Phase::Child) return;
  if (s->why == Untaken::HeldHere) {
    lock.unlock();
  } else {
    new (&lock) std::mutex;
  }
}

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
  handlerLock.lock();
  forkingThread = syscall(SYS_gettid);
  skippedCount = 0;
  phase = Phase::Prepared;
  for (size_t i = 0; i < used; ++i) slots[i].hold();
}

// The thread that forked holds every lock it took, and the child's one thread is that thread.
void afterFork() {
  phase = Phase::Parent;
  releaseAll();
}

void afterForkInChild() {
  phase = Phase::Child;
  releaseAll();
}

namespace {
// Registered when the plug-in is loaded; the bundle is never unloaded, so this is once.
[[maybe_unused]] const int registered = pthread_atfork(&prepare, &afterFork, &afterForkInChild);
}  // namespace

}  // namespace kvx::forking
