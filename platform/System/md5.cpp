// libmd's MD5 calls, bound at first use; the library stays loaded, as a linked one would.
#include "System/md5.h"

#include <dlfcn.h>

#include "kvx_libraries.h"

namespace {

// The context as libmd lays it out: 16 bytes of state, the 8-byte count, the 64-byte block.
static_assert(sizeof(MD5_CTX) == 88, "libmd's context layout");

struct Libmd {
  void (*init)(MD5_CTX*) = nullptr;
  void (*update)(MD5_CTX*, const uint8_t*, size_t) = nullptr;
  void (*final)(uint8_t*, MD5_CTX*) = nullptr;
};

const Libmd* libmd() {
  static const Libmd* const bound = []() -> const Libmd* {
    static Libmd md;
    void* library = dlopen(kvx::libraries::kMd, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    md.init = reinterpret_cast<decltype(md.init)>(dlsym(library, "MD5Init"));
    md.update = reinterpret_cast<decltype(md.update)>(dlsym(library, "MD5Update"));
    md.final = reinterpret_cast<decltype(md.final)>(dlsym(library, "MD5Final"));
    return md.init && md.update && md.final ? &md : nullptr;
  }();
  return bound;
}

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
