// Tests only: a switch that makes the stand-in's boundaries fail on purpose. Once armed, every
// crossing (a CF object made, a registry call, a machine call in the fake machine, a host string
// built in the host emulator) is counted, and the chosen one fails as the platform's call would
// (null, an error code) or, in the throwing mode, throws std::bad_alloc as when memory runs out;
// in the calling mode it does not fail but runs a test's function first, on the crossing thread
// (to fork there, say, as a handler on the thread inside a method would).
// Disarmed, which is all the product ever is, a crossing costs one relaxed atomic load.
#pragma once

namespace kvx::faults {

enum class Mode { Fail, Throw, Call };

// From now on the `nth` crossing (1 = the next) fails; nth 0 makes every crossing fail. In the
// calling mode, `call` runs at that crossing instead.
void arm(long nth, Mode mode = Mode::Fail, void (*call)() = nullptr);
void disarm();
// Crossings counted since arm.
long crossings();

// Called at each crossing: whether it is to fail. Throws in the throwing mode.
bool crossing();

}  // namespace kvx::faults
