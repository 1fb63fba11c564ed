// Property lists, XML or binary, parsed by libplist and rebuilt as the stand-in's objects.
#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include "cf/cf_object.h"

using kvx::cf::as;
using kvx::cf::Kind;

namespace {

struct PlistFree {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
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
  plist_dict_new_iter(node, &it);
  if (!it) return result;
  std::unique_ptr<void, decltype(&std::free)> iterator(it, &std::free);
  for (;;) {
    char* rawKey = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(node, it, &rawKey, &value);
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
  uint32_t count = plist_array_get_size(node);
  for (uint32_t i = 0; i < count; ++i) {
    Owned item = convert(plist_array_get_item(node, i), depth + 1);
    if (!item) return nullptr;
    array->values.push_back(item.release());  // the array takes over the reference
  }
  return result;
}

Owned convert(plist_t node, int depth) {
  if (!node || depth > kMaxDepth) return nullptr;
  switch (plist_get_node_type(node)) {
    case PLIST_DICT:
      return convertDictionary(node, depth);
    case PLIST_ARRAY:
      return convertArray(node, depth);
    case PLIST_STRING: {
      char* raw = nullptr;
      plist_get_string_val(node, &raw);
      CText text(raw);
      return Owned(text ? kvx::cf::makeString(text.get()) : nullptr);
    }
    case PLIST_DATA: {
      char* raw = nullptr;
      uint64_t length = 0;
      plist_get_data_val(node, &raw, &length);
      CText bytes(raw);
      if (length && !bytes) return nullptr;
      return Owned(kvx::cf::makeData(bytes.get(), static_cast<size_t>(length)));
    }
    case PLIST_UINT: {
      // libplist keeps integers as 64-bit words; a negative one is its two's complement.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return Owned(kvx::cf::makeInteger(static_cast<SInt64>(value)));
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return Owned(kvx::cf::makeReal(value));
    }
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return Owned(CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
    }
    case PLIST_DATE: {
      // Seconds since 1 January 2001, the platform's own reference date.
      int32_t seconds = 0, microseconds = 0;
      plist_get_date_val(node, &seconds, &microseconds);
      return Owned(CFDateCreate(kCFAllocatorDefault, seconds + microseconds / 1e6));
    }
    default:
      return nullptr;  // keys outside a dictionary, UIDs: not property-list values
  }
}

}  // namespace

CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef data, CFOptionFlags, CFStringRef* errorString) {
  if (errorString) *errorString = nullptr;
  const auto* d = as<__CFData>(data, Kind::Data);
  if (!d || d->bytes.empty() || d->bytes.size() > std::numeric_limits<uint32_t>::max()) return nullptr;
  plist_t root = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(d->bytes.data()), static_cast<uint32_t>(d->bytes.size()), &root);
  PlistNode document(root);
  if (!document) return nullptr;
  return convert(root, 0).release();
}
