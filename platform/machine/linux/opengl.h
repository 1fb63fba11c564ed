// The Linux machine's OpenGL probe (opengl.cpp).
#pragma once

#include <string>

#include "machine/linux/kept.h"

namespace kvx::platform::sysfacts {

// The accelerated OpenGL renderer that EGL offers without a display server, asked afresh; the
// process keeps the first complete answer. A probe that could not load EGL or ran out of
// descriptors or memory is incomplete.
struct GLProbe {
  bool accelerated = false;
  std::string extensions;
};
Reading<GLProbe> probeGL();
// The probe's kept answer (probed now if none is kept yet); its lock is the fork handler's. A
// probe is never entered on a thread that is inside one already.
KeptFact<GLProbe, false>& keptGLProbe();

}  // namespace kvx::platform::sysfacts
