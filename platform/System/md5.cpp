// libmd's MD5 calls, from its static archive linked into the bundle: the digest never depends on
// whether a distribution installs libmd.
#include "System/md5.h"

namespace {

// The context as libmd lays it out: 16 bytes of state, the 8-byte count, the 64-byte block.
static_assert(sizeof(MD5_CTX) == 88, "libmd's context layout");

}  // namespace

namespace libmd {
// libmd's own declarations, of the same layout (its header would declare a second MD5_CTX).
extern "C" {
void MD5Init(void* context);
void MD5Update(void* context, const uint8_t* data, size_t length);
void MD5Final(uint8_t digest[16], void* context);
}
}  // namespace libmd

bool MD5Available() { return true; }

void MD5Init(MD5_CTX* context) { libmd::MD5Init(context); }

void MD5Update(MD5_CTX* context, const uint8_t* data, size_t length) { libmd::MD5Update(context, data, length); }

void MD5Final(uint8_t digest[16], MD5_CTX* context) { libmd::MD5Final(digest, context); }
