// The processor's CPUID instruction, reached through the machine so tests can set any leaf.
#pragma once

#include <cstdint>

// Executes CPUID with the leaf in EAX and the subleaf in ECX.
void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);
