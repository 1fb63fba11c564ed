#include "calls/fork.h"

#include <pthread.h>

namespace kvx::forking {

void prepare() {
  font::hold();
  version::hold();
  gl::hold();
  libraries::hold();
  folders::hold();
  displays::hold();
  cgl::hold();
  registry::hold();
  machine::hold();
  strings::hold();
  objects::hold();
}

// The same in the parent and in the child: the thread that forked holds every lock, and the
// child's one thread is that thread.
void afterFork() {
  objects::release();
  strings::release();
  machine::release();
  registry::release();
  cgl::release();
  displays::release();
  folders::release();
  libraries::release();
  gl::release();
  version::release();
  font::release();
}

namespace {
// Registered when the plug-in is loaded; the bundle is never unloaded, so this is once.
[[maybe_unused]] const int registered = pthread_atfork(&prepare, &afterFork, &afterFork);
}  // namespace

}  // namespace kvx::forking
