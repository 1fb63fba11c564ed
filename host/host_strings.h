// Host string services: building, tagging and giving back host strings, converting platform
// strings, and the look-up rule by which every host entry point is found.
#pragma once

#include <atomic>
#include <cstdint>

#include "CoreFoundation/CoreFoundation.h"
#include "calls/scope.h"
#include "host/REALplugin.h"

// Encoding tags that travel with a host string.
enum : uint32_t {
  kTagMacRoman = 0,
  kTagASCII = 0x0600,
  kTagUTF8 = 0x08000100,
  kTagRawBytes = 0xFFFF,
};

// The first host's resolver, stored at its start-up before anything else (see Host below).
extern std::atomic<REALResolver>& gResolver;

// A new host string holding a copy of `length` bytes and carrying `tag`; nil for null bytes or a
// length of 0 or less (the host is then not asked).
REALstring REALBuildUnicodeString(const void* bytes, int32_t length, uint32_t tag);

// A new UTF-8 host string made of a platform string; nil when the text is null, empty, starts with
// U+0000 or cannot be converted. Does not release `text`.
REALstring CFString2RBString(CFStringRef text);

// Gives back one reference to a host string.
void REALUnlockString(REALstring string);

// The two host steps of the builder; queries use REALBuildUnicodeString instead.
REALstring originalREALBuildString(const void* bytes, int32_t length);
void REALSetStringEncoding(REALstring string, uint32_t tag);

// A host string's content and byte length, as the host lays the object out.
inline const unsigned char* REALStringBytes(REALstring s) { return s->buffer + 1; }
inline int32_t REALStringLength(REALstring s) { return static_cast<int32_t>(s->length); }

namespace kvx::hoststrings {

// A host that started the plug-in: its resolver and the entry points found through it.
struct Host {
  std::atomic<REALResolver> resolver{nullptr};
  std::atomic<void*> buildString{nullptr};
  std::atomic<void*> setStringEncoding{nullptr};
  std::atomic<void*> unlockString{nullptr};
  std::atomic<void*> registerModule{nullptr};
};

// The hosts one process may start the plug-in from, each with a method table of its own whose
// rows answer through that host. A process rarely holds more than one.
inline constexpr int kHosts = 4;
extern Host hosts[kHosts];

// The host the method call in progress on this thread answers; outside any call, the first.
inline Host& current() {
  const void* serving = kvx::scope::host();
  return serving ? *const_cast<Host*>(static_cast<const Host*>(serving)) : hosts[0];
}

// The slot of the host whose resolver this is: the one it was given before, else a free one
// (taken for good); -1 when every slot serves another host or the resolver is null.
int slotFor(REALResolver resolver);

// Binds a slot to the host whose resolver this is: the resolver is stored and every kept entry
// point forgotten, so each is found again through this host at its next use.
void bindTo(Host& host, REALResolver resolver);

// Calls the host's resolver for `name` while `*kept` is null and stores its answer; gives the
// kept address. This is the look-up rule every wrapper of a host entry point follows.
void* lookUp(Host& host, std::atomic<void*> Host::*kept, const char* name);

// Gives back the host strings that the method call numbered `call` built on this thread and has
// not given back: for a call cut short by an exception.
void giveBackMadeIn(uint64_t call);
}  // namespace kvx::hoststrings
