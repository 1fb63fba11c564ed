// Property lists, XML or binary, parsed by libplist and rebuilt as the stand-in's objects.
// libplist is bound at the first parse that can load it, as a weakly linked library would be: the
// plug-in loads and starts without it, and while it cannot be loaded no list can be parsed.
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string_view>

#include "CoreFoundation/object.h"
#include "calls/library.h"
#include "kvx_libraries.h"

using kvx::cf::as;
using kvx::cf::Kind;

namespace {

// The libplist calls used here; the library stays loaded once bound.
struct Libplist {
  decltype(&plist_from_memory) from_memory = nullptr;
  decltype(&plist_is_binary) is_binary = nullptr;
  decltype(&plist_free) free = nullptr;
  decltype(&plist_get_node_type) get_node_type = nullptr;
  decltype(&plist_dict_new_iter) dict_new_iter = nullptr;
  decltype(&plist_dict_next_item) dict_next_item = nullptr;
  decltype(&plist_array_get_size) array_get_size = nullptr;
  decltype(&plist_array_get_item) array_get_item = nullptr;
  decltype(&plist_get_string_ptr) get_string_ptr = nullptr;
  decltype(&plist_get_data_val) get_data_val = nullptr;
  decltype(&plist_get_uint_val) get_uint_val = nullptr;
  decltype(&plist_get_real_val) get_real_val = nullptr;
  decltype(&plist_get_bool_val) get_bool_val = nullptr;
  decltype(&plist_get_date_val) get_date_val = nullptr;
};

bool fill(void* library, Libplist& p) {
  using kvx::library::bind;
  return bind(library, "plist_from_memory", p.from_memory) && bind(library, "plist_is_binary", p.is_binary) &&
         bind(library, "plist_free", p.free) && bind(library, "plist_get_node_type", p.get_node_type) &&
         bind(library, "plist_dict_new_iter", p.dict_new_iter) &&
         bind(library, "plist_dict_next_item", p.dict_next_item) &&
         bind(library, "plist_array_get_size", p.array_get_size) &&
         bind(library, "plist_array_get_item", p.array_get_item) &&
         bind(library, "plist_get_string_ptr", p.get_string_ptr) &&
         bind(library, "plist_get_data_val", p.get_data_val) && bind(library, "plist_get_uint_val", p.get_uint_val) &&
         bind(library, "plist_get_real_val", p.get_real_val) && bind(library, "plist_get_bool_val", p.get_bool_val) &&
         bind(library, "plist_get_date_val", p.get_date_val);
}

kvx::library::Bound<Libplist> bound(kvx::libraries::kPlist, fill);

const Libplist* libplist() { return bound.get(); }

// Only reached after libplist() answered.
const Libplist& plist() { return *libplist(); }

struct PlistFree {
  void operator()(void* node) const { plist().free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistFree>;

struct CFree {
  void operator()(char* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, CFree>;

// Owns one reference to a CF object until released to a caller.
struct CFOwner {
  void operator()(const void* ref) const { CFRelease(ref); }
};
using Owned = std::unique_ptr<const void, CFOwner>;

constexpr int kMaxDepth = 256;  // deeper nesting is refused rather than risking the stack

Owned convert(plist_t node, int depth);

Owned convertDictionary(plist_t node, int depth) {
  auto* dictionary = new __CFDictionary;
  Owned result(dictionary);
  plist_dict_iter it = nullptr;
  plist().dict_new_iter(node, &it);
  if (!it) return result;
  std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist().dict_next_item(node, it, &rawKey, &value);
    CText key(rawKey);
    if (!value) break;
    if (!key) return nullptr;
    Owned keyString(kvx::cf::makeString(key.get()));
    Owned converted = convert(value, depth + 1);
    if (!keyString || !converted) return nullptr;
    // libplist keeps the document's keys; a repeated key keeps its last value, as on the platform.
    CFDictionarySetValue(dictionary, keyString.get(), converted.get());
  }
  return result;
}

Owned convertArray(plist_t node, int depth) {
  auto* array = new __CFArray;
  Owned result(array);
  uint32_t count = plist().array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) {
    Owned item = convert(plist().array_get_item(node, i), depth + 1);
    if (!item) return nullptr;
    array->values.push_back(item.release());  // the array takes over the reference
  }
  return result;
}

Owned convert(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return nullptr;
  switch (plist().get_node_type(node)) {
    case PLIST_DICT: return convertDictionary(node, depth);
    case PLIST_ARRAY: return convertArray(node, depth);
    case PLIST_STRING: {
      // Read with its length: a string may hold U+0000 (raw in XML, or from UTF-16 in a binary
      // list), which the copying getter does not allow for (libplist asserts, ending the process).
      uint64_t length = 0;
      const char* text = plist().get_string_ptr(node, &length);
      if (!text) return nullptr;
      return Owned(kvx::cf::makeString(std::string_view(text, static_cast<size_t>(length))));
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist().get_data_val(node, &raw, &length);
      CText bytes(raw);
      if (length && !bytes) return nullptr;
      return Owned(kvx::cf::makeData(bytes.get(), static_cast<size_t>(length)));
    }
    case PLIST_UINT: {
      // libplist keeps integers as 64-bit words; a negative one is its two's complement.
      uint64_t value = 0;
      plist().get_uint_val(node, &value);
      return Owned(kvx::cf::makeInteger(static_cast<SInt64>(value)));
    }
    case PLIST_REAL: {
      double value = 0;
      plist().get_real_val(node, &value);
      return Owned(kvx::cf::makeReal(value));
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist().get_bool_val(node, &value);
      return Owned(CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
    }
    case PLIST_DATE: {
      // Seconds since 1 January 2001, the platform's own reference date.
      int32_t seconds = 0, microseconds = 0;
      plist().get_date_val(node, &seconds, &microseconds);
      return Owned(CFDateCreate(kCFAllocatorDefault, seconds + microseconds / 1e6));
    }
    default: return nullptr;  // keys outside a dictionary, UIDs: not property-list values
  }
}

// Big-endian unsigned number of `width` bytes at `at`, within `size` bytes of `p`.
bool readNumber(const uint8_t* p, size_t size, uint64_t at, unsigned width, uint64_t& out) {
  if (width == 0 || width > 8 || at > size || size - at < width) return false;
  out = 0;
  for (unsigned i = 0; i < width; ++i) out = (out << 8) | p[at + i];
  return true;
}

// Whether no dictionary key of a binary property list is UTF-16 text holding U+0000. libplist
// hands out a key only as a zero-terminated copy and asserts (ending the process) when a key it
// decoded from UTF-16 holds a zero, so such a list is refused before it is parsed. (An ASCII key
// is cut at its first zero by libplist itself.) A list this scan cannot follow is refused too.
bool binaryKeysReadable(const uint8_t* p, size_t size) {
  constexpr size_t kHeader = 8, kTrailer = 32;
  if (size < kHeader + kTrailer) return false;
  const uint64_t trailer = size - kTrailer;
  const unsigned offsetWidth = p[trailer + 6], refWidth = p[trailer + 7];
  uint64_t objects = 0, tableAt = 0;
  if (!readNumber(p, size, trailer + 8, 8, objects) || !readNumber(p, size, trailer + 24, 8, tableAt)) return false;
  if (offsetWidth == 0 || offsetWidth > 8 || refWidth == 0 || refWidth > 8) return false;
  if (tableAt > trailer || objects > (trailer - tableAt) / offsetWidth) return false;

  auto objectAt = [&](uint64_t ref, uint64_t& at) {
    return ref < objects && readNumber(p, size, tableAt + ref * offsetWidth, offsetWidth, at) && at < trailer;
  };
  // An object's element count and where its content starts.
  auto countOf = [&](uint64_t at, uint64_t& count, uint64_t& content) {
    count = p[at] & 0x0F;
    content = at + 1;
    if (count != 0x0F) return true;
    if (content >= trailer || (p[content] & 0xF0) != 0x10) return false;
    unsigned width = 1u << (p[content] & 0x0F);
    if (!readNumber(p, size, content + 1, width, count)) return false;
    content += 1 + width;
    return true;
  };
  auto wideKeyHoldsZero = [&](uint64_t ref, bool& zero) {
    uint64_t at = 0, count = 0, content = 0;
    if (!objectAt(ref, at) || !countOf(at, count, content)) return false;
    const unsigned type = p[at] >> 4;
    if (type != 0x6) return true;
    if (count > (trailer - std::min(content, trailer)) / 2) return false;
    zero = false;
    for (uint64_t i = 0; i < count && !zero; ++i) zero = p[content + 2 * i] == 0 && p[content + 2 * i + 1] == 0;
    return true;
  };

  for (uint64_t ref = 0; ref < objects; ++ref) {
    uint64_t at = 0, count = 0, content = 0;
    if (!objectAt(ref, at)) return false;
    if ((p[at] >> 4) != 0xD) continue;
    if (!countOf(at, count, content) || count > (trailer - std::min(content, trailer)) / refWidth) return false;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t key = 0;
      bool zero = false;
      if (!readNumber(p, size, content + i * refWidth, refWidth, key) || !wideKeyHoldsZero(key, zero) || zero)
        return false;
    }
  }
  return true;
}

}  // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef data, CFOptionFlags,
                                                  CFStringRef* errorString) {
  if (errorString) *errorString = nullptr;
  const auto* d = as<__CFData>(data, Kind::Data);
  if (!d || d->bytes.empty() || d->bytes.size() > std::numeric_limits<uint32_t>::max() || !libplist()) return nullptr;
  const auto* bytes = reinterpret_cast<const char*>(d->bytes.data());
  const auto length = static_cast<uint32_t>(d->bytes.size());
  if (plist().is_binary(bytes, length) && !binaryKeysReadable(d->bytes.data(), d->bytes.size())) return nullptr;
  plist_t root = nullptr;
  plist().from_memory(bytes, length, &root);
  PlistNode document(root);
  if (!document) return nullptr;
  return convert(root, 0).release();
}
