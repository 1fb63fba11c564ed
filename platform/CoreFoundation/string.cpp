// CFString: text held as UTF-16 code units, so lengths count UTF-16 units as on the platform.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "CoreFoundation/object.h"
#include "calls/fork.h"

namespace kvx::cf {

// Walks the text by lead byte: the lead gives the sequence length and the top bits, and each
// continuation byte adds six more. E2 82 AC goes through 0x2 and 0x82 to 0x20AC, one unit. On
// failure out keeps the units decoded so far, so callers must look at the result first.
bool utf8ToUtf16(std::string_view in, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    auto b = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t extra;
    if (b < 0x80) {
      cp = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    if (extra > 0 && i + extra >= in.size()) return false;  // truncated sequence
    for (size_t k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(in[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, values past U+10FFFF and encoded surrogates, so an accepted
    // character has just one spelling in bytes. C0 80 decodes to 0, below the least value 0x80 for
    // two bytes, and fails.
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // A value past 0xFFFF takes a surrogate pair: U+1F600 leaves 0xF600, whose upper ten bits
      // give 0xD83D and lower ten 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

bool utf16ToUtf8(std::u16string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t cp = in[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return false;
      // Joins a pair, 0xD83D 0xDE00 giving 0x1F600. The extra step of i below keeps the low half
      // from being read again as an unpaired one.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return true;
}

CFStringRef makeString(std::string_view utf8) {
  std::u16string units;
  if (!utf8ToUtf16(utf8, units)) return nullptr;
  auto* s = create<__CFString>();
  if (!s) return nullptr;
  s->units = std::move(units);
  return s;
}

bool stringValue(CFTypeRef ref, std::string& out) {
  const auto* s = as<__CFString>(ref, Kind::String);
  return s && utf16ToUtf8(s->units, out);
}

}  // namespace kvx::cf

namespace {

// Constants by the address of their literal: looked up without a lock, since every query names
// its constants at every call. Slots are filled once and never change; literals are few.
struct ByAddress {
  // When all slots are taken, add stores nothing and find misses; such a literal still resolves
  // through the locked map, only slower.
  static constexpr size_t kSlots = 512;
  std::atomic<const char*> keys[kSlots] = {};
  std::atomic<const __CFString*> values[kSlots] = {};

  // The low three bits are dropped, so literals within the same eight bytes start at one slot and
  // are told apart by probing. Address 0x1008 becomes 513 and starts at slot 1.
  static size_t slotOf(const char* key) { return (reinterpret_cast<uintptr_t>(key) >> 3) % kSlots; }
  const __CFString* find(const char* key) const {
    for (size_t i = slotOf(key), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
      const char* k = keys[i].load(std::memory_order_acquire);
      // The acquire load of the key pairs with the release store in add, so a matching key
      // guarantees that its value is visible.
      if (k == key) return values[i].load(std::memory_order_relaxed);
      if (!k) return nullptr;
    }
    return nullptr;
  }
  // Called with the interning lock held, so one thread fills slots at a time.
  void add(const char* key, const __CFString* value) {
    for (size_t i = slotOf(key), n = 0; n < kSlots; i = (i + 1) % kSlots, ++n) {
      const char* k = keys[i].load(std::memory_order_relaxed);
      if (k == key) return;
      if (!k) {
        // The value goes in first; the other way round, a reader without the lock could match the
        // key and get null.
        values[i].store(value, std::memory_order_relaxed);
        keys[i].store(key, std::memory_order_release);
        return;
      }
    }
  }
};

// Interned for the life of the process by their text, like the platform's compile-time
// constants: the same text is the same object wherever it is written.
struct Interned {
  ByAddress byAddress;
  std::mutex lock;
  // Owns the constants; byAddress only borrows pointers to them, so erasing an entry here would
  // leave its slots dangling.
  std::map<std::string, std::unique_ptr<__CFString>> table;
};
Interned& interned() {
  // Never deleted, so the table and its strings remain usable by destructors that run at process
  // exit.
  static auto* kept = new Interned;
  return *kept;
}

}  // namespace

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "strings", 1000, [] { kvx::forking::take(interned().lock); }, [] { kvx::forking::giveBack(interned().lock); });
}  // namespace

// Looks by address first, then by text under the lock. Two literals with equal text at different
// addresses take two slots but share one object. The address stands for the text, so a pointer
// must not be reused for other text: the first string would come back.
CFStringRef __CFStringMakeConstantString(const char* utf8) {
  Interned& i = interned();
  if (const __CFString* known = i.byAddress.find(utf8)) return known;
  std::lock_guard<std::mutex> g(i.lock);
  auto it = i.table.find(utf8);
  if (it == i.table.end()) {
    auto s = std::make_unique<__CFString>();
    kvx::cf::utf8ToUtf16(utf8, s->units);
    s->makeImmortal();
    it = i.table.emplace(utf8, std::move(s)).first;
  }
  i.byAddress.add(utf8, it->second.get());
  return it->second.get();
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex length, CFStringEncoding encoding,
                                    Boolean) {
  if (!bytes || length < 0) return nullptr;
  std::string_view text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  if (encoding == kCFStringEncodingASCII) {
    for (unsigned char c : text)
      if (c > 0x7F) return nullptr;
  } else if (encoding != kCFStringEncodingUTF8) {
    return nullptr;  // only the encodings this plug-in meets
  }
  return kvx::cf::makeString(text);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding) {
  if (!text) return nullptr;
  return CFStringCreateWithBytes(allocator, reinterpret_cast<const UInt8*>(text),
                                 static_cast<CFIndex>(std::strlen(text)), encoding, false);
}

// Takes the units unchecked: an unpaired surrogate is stored, and surfaces only when the text is
// converted to UTF-8.
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* units, CFIndex count) {
  if (count < 0 || (!units && count > 0)) return nullptr;
  auto* s = kvx::cf::create<__CFString>();
  if (!s) return nullptr;
  s->units.assign(reinterpret_cast<const char16_t*>(units), static_cast<size_t>(count));
  return s;
}

CFIndex CFStringGetLength(CFStringRef text) {
  const auto* s = kvx::cf::as<__CFString>(text, kvx::cf::Kind::String);
  return s ? static_cast<CFIndex>(s->units.size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef text, CFIndex index) {
  const auto* s = kvx::cf::as<__CFString>(text, kvx::cf::Kind::String);
  if (!s || index < 0 || static_cast<size_t>(index) >= s->units.size()) return 0;
  return s->units[static_cast<size_t>(index)];
}

namespace {
thread_local kvx::cf::GetCStringCall lastCall;
}
kvx::cf::GetCStringCall kvx::cf::lastGetCStringCall() { return lastCall; }

Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding) {
  // Recorded before any check, so a refused call counts as this thread's last one too.
  lastCall = {buffer, size};
  const auto* s = kvx::cf::as<__CFString>(text, kvx::cf::Kind::String);
  if (!s || !buffer || size <= 0) return false;
  std::string out;
  if (encoding == kCFStringEncodingUTF8) {
    if (!kvx::cf::utf16ToUtf8(s->units, out)) return false;
  } else if (encoding == kCFStringEncodingASCII) {
    for (char16_t u : s->units) {
      if (u > 0x7F) return false;
      out.push_back(static_cast<char>(u));
    }
  } else {
    return false;
  }
  // The size is positive here, so the cast keeps its value. U+20AC takes 3 bytes in UTF-8 and so
  // needs a size of 4; a shorter buffer is left untouched, never filled with cut text.
  if (out.size() + 1 > static_cast<size_t>(size)) return false;  // the text and its zero byte must fit
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = '\0';
  return true;
}
