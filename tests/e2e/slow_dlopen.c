/* Tests only, preloaded: dlopen of a file whose name holds $KVX_SLOW_DLOPEN first sleeps
   $KVX_SLOW_MS milliseconds, as a library load from a slow disk or a driver's set-up would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

void* dlopen(const char* file, int mode) {
  static void* (*real)(const char*, int);
  if (!real) real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  const char* slow = getenv("KVX_SLOW_DLOPEN");
  const char* ms = getenv("KVX_SLOW_MS");
  if (file && slow && *slow && strstr(file, slow)) {
    long n = ms ? atol(ms) : 1000;
    struct timespec t = {n / 1000, (n % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
  }
  return real(file, mode);
}
