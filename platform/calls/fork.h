// Fork from any thread at any moment: every lock the plug-in owns is taken before the host's
// fork and given back after it, in the parent and in the child, so a child never finds one held
// by a thread that it does not have. The handler is registered once, when the plug-in is loaded.
//
// Each part below holds its locks (waiting for any first-use set-up in progress) and releases
// them. They are held in this order, the order in which the code nests them (code that holds a
// part's lock never waits for an earlier part's), and released in the reverse order:
//   font       the Carbon framework's loading (display/font.cpp)
//   version    the version cache (os/version.cpp)
//   gl         the GL probe's kept answer (machine/linux/opengl.cpp)
//   libraries  the binding of libmd, libplist and GLU (System/library.cpp)
//   folders    the folder table (CoreServices/folders.cpp)
//   displays   the last display scan (CoreGraphics/displays.cpp)
//   cgl        CGL's live objects and test record (OpenGL/cgl.cpp)
//   registry   the I/O registry's handle table (IOKit/registry.cpp)
//   machine    the Linux machine's kept facts and caches (machine/linux/)
//   strings    the constant strings' table (CoreFoundation/string.cpp)
//   objects    the table of live CF objects (CoreFoundation/object.cpp)
#pragma once

namespace kvx::forking {

#define KVX_FORK_PART(part) \
  namespace part {          \
  void hold();              \
  void release();           \
  }
KVX_FORK_PART(font)
KVX_FORK_PART(version)
KVX_FORK_PART(gl)
KVX_FORK_PART(libraries)
KVX_FORK_PART(folders)
KVX_FORK_PART(displays)
KVX_FORK_PART(cgl)
KVX_FORK_PART(registry)
KVX_FORK_PART(machine)
KVX_FORK_PART(strings)
KVX_FORK_PART(objects)
#undef KVX_FORK_PART

// The handler's two halves, for a test that checks the order without forking.
void prepare();
void afterFork();

}  // namespace kvx::forking
