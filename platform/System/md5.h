// The MD5 digest of RFC 1321 with libmd's calls, linked from libmd's static archive.
#pragma once

#include <cstddef>
#include <cstdint>

// The running digest: four state words, the message length in bits, and the pending block.
struct MD5_CTX {
  uint32_t state[4];
  uint64_t count;
  uint8_t buffer[64];
};

// Whether a digest can be made: always, as libmd is linked in.
bool MD5Available();
void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const uint8_t* data, size_t length);
void MD5Final(uint8_t digest[16], MD5_CTX* context);
