// Scenarios of host_life (tests/e2e/host_life.cpp) kept in files of their own.
#pragma once

#include <string>

// host_life hosts BUNDLE CYCLES (tests/e2e/host_life_hosts.cpp).
int hosts(const std::string& bundle, int cycles);
