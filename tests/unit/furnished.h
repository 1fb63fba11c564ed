// A fake machine with an answer for every question the module asks.
#pragma once

#include <cstdint>

#include "machine/fake/fake_machine.h"

namespace kvxtest {

// `release` picks the computer-name route: 10.0.4 reads the 10.0 configuration file, later
// releases ask the machine.
void furnish(kvx::platform::FakeMachine& m, kvx::platform::SystemVersion release);

}  // namespace kvxtest
