// The kernel's sysctl calls as the original platform defines them.
#pragma once

#include <cstddef>

enum { CTL_HW = 6, HW_NCPU = 3 };

int sysctl(int* name, unsigned int nameLength, void* oldValue, size_t* oldLength, void* newValue, size_t newLength);
int sysctlbyname(const char* name, void* oldValue, size_t* oldLength, void* newValue, size_t newLength);
