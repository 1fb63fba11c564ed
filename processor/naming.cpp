// The processor's name: its own brand text from CPUID, or a name from fixed tables by the
// processor-type code and the kernel's type and subtype numbers.
#include <cstdio>
#include <cstring>

#include "CoreServices/CoreServices.h"
#include "System/cpuid.h"
#include "System/sysctl.h"
#include "host/host_strings.h"
#include "host/queries.h"

namespace {

struct Name {
  SInt32 code;
  const char* name;
};

const Name kPowerPCNames[] = {
    {0x0101, "PowerPC 601"},
    {0x0103, "PowerPC 603"},
    {0x0104, "PowerPC 604"},
    {0x0106, "PowerPC 603e"},
    {0x0107, "PowerPC 603ev"},
    {0x0108, "PowerPC G3 (750)"},
    {0x0109, "PowerPC 604e"},
    {0x010A, "PowerPC 604ev"},
    {0x010C, "PowerPC G4 (7400)"},
    {0x0110, "PowerPC G4 (7450)"},
    {0x0111, "PowerPC G4 (7460/7455)"},
    {0x0112, "PowerPC G4 (7447)"},
    {0x0113, "PowerPC G4 (7447a)"},
    {0x0120, "PowerPC G3 (750FX)"},
    {0x0139, "PowerPC G5 (970)"},
    {0x013C, "PowerPC G5 (970FX)"},
    {0x0144, "PowerPC G5 (970MP)"},
};

// The processor types that _GetCPUName hands on to _GetIntelCPU, which then names the processor by
// its kernel subtype.
const OSType kIntelCodes[] = {FourCC("i486"), FourCC("i586"), FourCC("i5ii"),
                              FourCC("i5iv"), FourCC("i5pr"), FourCC("ixxx")};

const Name kIntelSubtypes[] = {
    {3, "Intel 386"},
    {4, "Intel 486"},
    {5, "Intel Pentium"},
    {8, "Intel Pentium III"},
    {9, "Intel Pentium M"},
    {10, "Intel Pentium IV"},
    {11, "Intel Itanium"},
    {12, "Intel XEON"},
    {22, "Intel Pentium Pro"},
    {24, "Intel Pentium III Mobile"},
    {26, "Intel Pentium IV Mobile"},
    {27, "Intel Itanium 2"},
    {28, "Intel XEON MP"},
    {40, "Intel Pentium III XEON"},
    {54, "Intel Pentium II"},
    {86, "Intel Pentium II"},
    {103, "Intel Celeron"},
    {119, "Intel Celeron Mobile"},
    {132, "Intel 486 SX"},
};

// A linear search; nullptr for a code without a row lets the callers go on to their fallback text.
// N comes from the array itself, so a new row needs no count changed.
template <size_t N>
const char* find(const Name (&table)[N], SInt32 code) {
  for (const Name& row : table)
    if (row.code == code) return row.name;
  return nullptr;
}

// The text of a code without a row: the prefix directly followed by the code in decimal.
struct Unlisted {
  // Room for the longest case: the 29 characters of "Unknown Pentium CPU Subtype: ", the 11 of
  // -2147483648 and the terminator make 41.
  char text[48];
  Unlisted(const char* prefix, SInt32 code) {
    char number[12];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(code));
    std::snprintf(text, sizeof text, "%s%s", prefix, number);
  }
};

REALstring build(const char* text, uint32_t tag) {
  return REALBuildUnicodeString(text, static_cast<int32_t>(std::strlen(text)), tag);
}

}  // namespace

REALstring CPUBrandString() {
  uint32_t highest, ebx, ecx, edx;
  cpuid(0x80000000u, 0, highest, ebx, ecx, edx);
  // The first call returns the highest extended leaf in EAX. The brand text spans leaves
  // 0x80000002 to 0x80000004, so all three must exist; otherwise the name comes from Gestalt's
  // processor type.
  if (highest >= 0x80000004u) {
    unsigned char area[48];
    for (uint32_t leaf = 0; leaf < 3; ++leaf) {
      uint32_t r[4];
      cpuid(0x80000002u + leaf, 0, r[0], r[1], r[2], r[3]);
      // Each register holds four characters, lowest byte first. For example, leaf 1, register 2
      // (ECX), byte 3 lands at 16 + 8 + 3 = 27.
      for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b) area[leaf * 16 + i * 4 + b] = static_cast<unsigned char>(r[i] >> (8 * b));
    }
    // The text ends at the first zero byte, and within the 48 bytes even when there is none.
    const void* end = std::memchr(area, 0, sizeof area);
    int32_t length = static_cast<int32_t>(end ? static_cast<const unsigned char*>(end) - area : sizeof area);
    // Built with an explicit length, since build() relies on strlen and a full area has no
    // terminator.
    return REALBuildUnicodeString(area, length, kTagASCII);
  }
  SInt32 code = 0;
  if (Gestalt(FourCC("cput"), &code) != noErr) return nullptr;
  if (const char* name = find(kPowerPCNames, code)) return build(name, kTagASCII);
  return build(Unlisted("Unknown PowerPC CPU ID: ", code).text, kTagASCII);
}

REALstring _GetCPUName() {
  SInt32 code = 0;
  if (Gestalt(FourCC("cput"), &code) != noErr) return nullptr;
  if (const char* name = find(kPowerPCNames, code)) return build(name, kTagMacRoman);
  // Reached only when the PowerPC table has no such code. `code` is signed, so it is cast to
  // compare as an OSType. Names from this path carry _GetIntelCPU's ASCII tag, not the MacRoman
  // one used here.
  for (OSType intel : kIntelCodes)
    if (static_cast<OSType>(code) == intel) return _GetIntelCPU();
  return build(Unlisted("Unknown CPU ID: ", code).text, kTagMacRoman);
}

REALstring _GetIntelCPU() {
  int32_t type = 0, subtype = 0;
  size_t length = sizeof type;  // one length for both reads
  if (sysctlbyname("hw.cputype", &type, &length, nullptr, 0) != 0) return build("Pentium", kTagASCII);
  // `length` went in as the buffer's size and came back as the size written; both variables are
  // 32-bit, so it serves again.
  if (sysctlbyname("hw.cpusubtype", &subtype, &length, nullptr, 0) != 0) return build("Pentium", kTagASCII);
  // Tested after both reads, so a failed subtype read gives "Pentium" whatever the type. The
  // subtype table is searched for type 7 alone.
  if (type != 7) return build("not i386 but x86?", kTagASCII);
  if (const char* name = find(kIntelSubtypes, subtype)) return build(name, kTagASCII);
  return build(Unlisted("Unknown Pentium CPU Subtype: ", subtype).text, kTagASCII);
}
