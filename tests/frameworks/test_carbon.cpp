// A "Carbon.framework" for tests: GetSysFont and GetFontName answer what the test set through
// the exported controls, and record how they were called. Built once with both functions and
// once without each of them; and once slow to load, as a library whose constructor registers a
// fork handler while a C library's fork may be running the prepare handlers.
#include <pthread.h>
#include <unistd.h>

#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
short family = 0;
unsigned char name[256] = {};
int sysFontCalls = 0;
int fontNameCalls = 0;
short lastFamilyAsked = 0;
}  // namespace

#ifdef KVX_SLOW_TO_LOAD
__attribute__((constructor)) static void slowToLoad() {
  pthread_atfork(nullptr, nullptr, nullptr);
  usleep(500 * 1000);
}
#endif

#ifndef KVX_WITHOUT_GET_SYS_FONT
EXPORT short GetSysFont() {
  ++sysFontCalls;
  return family;
}
#endif

#ifndef KVX_WITHOUT_GET_FONT_NAME
EXPORT void GetFontName(short asked, unsigned char* buffer) {
  ++fontNameCalls;
  lastFamilyAsked = asked;
  std::memcpy(buffer, name, sizeof name);
}
#endif

// Controls. The name is copied as the 256-byte buffer GetFontName writes.
EXPORT void kvxtestSetFamily(short f) { family = f; }
EXPORT void kvxtestSetNameBuffer(const unsigned char* buffer) { std::memcpy(name, buffer, sizeof name); }
EXPORT int kvxtestSysFontCalls() { return sysFontCalls; }
EXPORT int kvxtestFontNameCalls() { return fontNameCalls; }
EXPORT short kvxtestLastFamilyAsked() { return lastFamilyAsked; }
EXPORT void kvxtestReset() {
  family = 0;
  std::memset(name, 0, sizeof name);
  sysFontCalls = fontNameCalls = 0;
  lastFamilyAsked = 0;
}
