// What the portable build supplies itself rather than ask the C library for a symbol version newer
// than the oldest it is built for (glibc 2.17): compiled into the portable products alone.
#ifdef KVX_PORTABLE
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#define KVX_HIDDEN __attribute__((visibility("hidden")))

// The destructors of a thread's thread_local objects, run when the thread ends, the last
// registered first. The C library's own registry (__cxa_thread_atexit_impl) came with glibc 2.18;
// the C++ runtime linked into the products calls this one in its place. A key's destructor runs at
// each thread's exit; the main thread's objects are left to the end of the process, as the C
// library leaves every other thread's key data.
struct destructor {
  void (*run)(void*);
  void* object;
  struct destructor* next;
};
static pthread_key_t key;
static int keyMade;
static pthread_once_t once = PTHREAD_ONCE_INIT;

static void runAll(void* list) {
  // A destructor that makes another thread_local object sets the key again, and the C library
  // then calls this once more.
  for (struct destructor* d = list; d;) {
    struct destructor* next = d->next;
    d->run(d->object);
    free(d);
    d = next;
  }
}

static void makeKey(void) { keyMade = pthread_key_create(&key, runAll) == 0; }

KVX_HIDDEN int __cxa_thread_atexit_impl(void (*run)(void*), void* object, void* library) {
  (void)library;  // the products are never unloaded (-z nodelete)
  if (pthread_once(&once, makeKey) != 0 || !keyMade) return -1;
  struct destructor* d = malloc(sizeof *d);
  if (!d) return -1;
  d->run = run;
  d->object = object;
  d->next = pthread_getspecific(key);
  if (pthread_setspecific(key, d) != 0) {
    free(d);
    return -1;
  }
  return 0;
}

#ifdef SYS_fcntl64
// 32-bit systems: with 64-bit file offsets the C library's headers name fcntl64 (glibc 2.28),
// which is the kernel's fcntl64 call, as the older fcntl is for every command but the locks'.
KVX_HIDDEN int fcntl64(int descriptor, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  return (int)syscall(SYS_fcntl64, descriptor, command, argument);
}
#endif
#endif
