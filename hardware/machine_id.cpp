// The machine identifier: an MD5 digest over a fixed prefix and four identity values.
#include "System/md5.h"

#include "host/host_strings.h"
#include "host/queries.h"

namespace {
const char kHexDigits[] = "0123456789ABCDEF";
}

REALstring MachineID() {
  if (!MD5Available()) return nullptr;  // no digest can be made without the MD5 library
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const uint8_t*>("MachineID"), 9);

  // All four are obtained before any is digested.
  REALstring values[] = {HardDiscSerial(), GetSerialNumber(), GetMacModel(), CPUBrandString()};
  for (REALstring value : values)
    if (value) MD5Update(&context, REALStringBytes(value), static_cast<size_t>(REALStringLength(value)));
  for (REALstring value : values)
    if (value) REALUnlockString(value);

  uint8_t digest[16];
  MD5Final(digest, &context);
  char text[32];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHexDigits[digest[i] >> 4];
    text[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
  }
  return REALBuildUnicodeString(text, 32, kTagASCII);
}
