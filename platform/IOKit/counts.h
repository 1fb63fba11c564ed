// Live-object counts of the registry stand-in, by kind, for tests and the method guard.
#pragma once

#include <cstdint>

namespace kvx::iokit {

// Services (entries and parents handed to a caller) and iterators. The master port and the
// display system's services are not the caller's and are not counted.
enum class Kind { Service, Iterator, KindCount };

long liveCount(Kind kind);
long liveTotal();
const char* kindName(Kind kind);
// How many counted services have been handed out since the process started.
long servicesHandedOut();
// How many releases gave back what the caller did not hold: an unknown or already released
// handle, or a display service, which belongs to the display system.
long badReleases();

// Releases every counted object that the method call numbered `call` obtained and still holds:
// for a call cut short by an exception.
void releaseMadeIn(uint64_t call);

}  // namespace kvx::iokit
