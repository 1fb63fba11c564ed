// Live-object counts of the Core Foundation stand-in, by kind. Constants are not counted.
#pragma once

#include <cstdint>

namespace kvx::cf {

enum class Kind { String, Data, Number, Boolean, Date, Array, Dictionary, URL, Bundle, KindCount };

long liveCount(Kind kind);

// How many retains and releases were given null or something that is no (longer an) object;
// each would be a crash on the platform.
long badReleaseCount();

// Makes the `nth` creation from now (1 = the next) of an object of `kind` fail, once, as when
// memory cannot be had, so that tests reach the paths that handle a failed creation.
// Dictionaries only, for now; 0 disarms.
void failCreation(Kind kind, int nth);
// Whether a creation of `kind` is to fail now (and counts it off).
bool creationFails(Kind kind);
long liveTotal();
const char* kindName(Kind kind);

// Releases every object that the method call numbered `call` made and that is still alive, but
// `keep`: for a call cut short by an exception.
void releaseMadeIn(uint64_t call, const void* keep);

}  // namespace kvx::cf

namespace kvx::cf {

// The last call of CFStringGetCString: the buffer it was given and its size. Lets a test see
// which buffer a conversion used.
struct GetCStringCall {
  const void* buffer = nullptr;
  long size = 0;
};
GetCStringCall lastGetCStringCall();

}  // namespace kvx::cf
