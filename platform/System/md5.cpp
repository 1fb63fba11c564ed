// libmd's MD5 calls, bound at the first use that can load libmd; the library then stays loaded,
// as a linked one would. A load that fails (no descriptor free) is tried again at the next use.
#include "System/md5.h"

#include "System/library.h"

#include "kvx_libraries.h"

namespace {

// The context as libmd lays it out: 16 bytes of state, the 8-byte count, the 64-byte block.
static_assert(sizeof(MD5_CTX) == 88, "libmd's context layout");

struct Libmd {
  void (*init)(MD5_CTX*) = nullptr;
  void (*update)(MD5_CTX*, const uint8_t*, size_t) = nullptr;
  void (*final)(uint8_t*, MD5_CTX*) = nullptr;
};

bool fill(void* library, Libmd& md) {
  using kvx::library::bind;
  return bind(library, "MD5Init", md.init) && bind(library, "MD5Update", md.update) &&
         bind(library, "MD5Final", md.final);
}

kvx::library::Bound<Libmd> bound(kvx::libraries::kMd, fill);

const Libmd* libmd() { return bound.get(); }

}  // namespace

bool MD5Available() { return libmd() != nullptr; }

void MD5Init(MD5_CTX* context) {
  if (const Libmd* md = libmd()) md->init(context);
}

void MD5Update(MD5_CTX* context, const uint8_t* data, size_t length) {
  if (const Libmd* md = libmd()) md->update(context, data, length);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context) {
  if (const Libmd* md = libmd()) md->final(digest, context);
}
