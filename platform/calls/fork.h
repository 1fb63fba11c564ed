// Fork from any thread at any moment: every lock the plug-in owns is taken before the host's
// fork and given back after it, in the parent and in the child, so a child never finds one held
// by a thread that it does not have. The handler is registered once, when the plug-in is loaded.
//
// A lock is held only to copy a result in or out, never across a read, a library load or a probe
// (first-use work runs under no lock, calls/flight.h), so the fork waits for copies alone.
//
// A handler may fork on a thread that is inside a method (a crash or signal handler): a lock that
// the forking thread holds already is not waited for. The parent leaves it to the code that holds
// it; in the child, whose one thread is that thread, it is given back, so that the handler's
// further calls find it free (should the handler return, the interrupted copy gives it back once
// more, which the C library's default mutex takes as a no-op). The holder is inside a copy at that
// moment (the only place a lock is held), and a handler that a crossing of the stand-in runs is
// between two whole operations on the data the lock guards; a signal that lands inside the copy
// itself finds the data as a signal finds any function that is not safe to call from a handler.
//
// Each owner of a lock registers a part (a kvx::forking::Part at namespace scope next to the
// lock) that holds its locks through take() and releases them through giveBack().
// Parts are held in the order of their ranks, the order in which the code nests the locks (code
// that holds a part's lock never waits for a lower-ranked part's), and released in the reverse
// order. The ranks in use, spaced so that a new part finds a place between two:
//   100  font       the Carbon framework's loading (display/font.cpp)
//   200  version    the version cache (os/version.cpp)
//   300  gl         the GL probe's kept answer (machine/linux/opengl.cpp)
//   400  libraries  the binding of libplist, GLU and libmnl (calls/library.cpp)
//   500  folders    the folder table (CoreServices/folders.cpp)
//   600  displays   the last display scan (CoreGraphics/displays.cpp)
//   700  cgl        CGL's live objects and test record (OpenGL/cgl.cpp)
//   800  registry   the I/O registry's handle table (IOKit/registry.cpp)
//   900  machine    the Linux machine's kept facts and caches (machine/linux/)
//   1000 strings    the constant strings' table (CoreFoundation/string.cpp)
//   1100 objects    the table of live CF objects (CoreFoundation/object.cpp)
#pragma once

#include <cstddef>
#include <mutex>

namespace kvx::forking {

// Registers a part while the plug-in loads (a static object's construction), in a table of
// fixed size that needs no construction of its own, so the order in which the files' static
// objects are made does not matter. Two parts never share a rank.
class Part {
 public:
  Part(const char* name, unsigned rank, void (*hold)(), void (*release)()) noexcept;
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
};

// At most this many parts; one more is left out and counted (see droppedParts).
inline constexpr size_t kMaxParts = 16;

// The parts' names in the order they are held, and how many; for a test of the order.
size_t partCount();
const char* partName(size_t index);
// Parts left out: the table was full or the rank was taken.
size_t droppedParts();

// For the parts: takes a lock before the fork, unless the forking thread holds it already; gives
// it back after the fork, in the child also one that the forking thread held.
void take(std::mutex& lock);
void giveBack(std::mutex& lock);
// For a lock held across first-use work whose results are kept in atomics (a library load): not
// waited for while another thread holds it. The child, which does not have that thread, finds it
// free and does the work again.
void takeUnlessBusy(std::mutex& lock);

// The handler's parts, for a test that checks the order without forking; afterFork() is the
// parent's.
void prepare();
void afterFork();
void afterForkInChild();

}  // namespace kvx::forking
