// libSystem's gethostname, answered by the machine.
#pragma once

#include <cstddef>

int gethostname(char* name, size_t length);
