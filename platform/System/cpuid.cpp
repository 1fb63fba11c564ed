// The CPUID instruction, reached through the machine.
#include "System/cpuid.h"

#include "machine/machine.h"

void cpuid(uint32_t leaf, uint32_t subleaf, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
  kvx::platform::CpuidRegisters r = kvx::platform::machine().cpuid(leaf, subleaf);
  eax = r.eax;
  ebx = r.ebx;
  ecx = r.ecx;
  edx = r.edx;
}
