// CFData, CFNumber, CFBoolean, CFDate, CFArray and CFDictionary.
#include <cmath>
#include <cstring>
#include <limits>

#include "CoreFoundation/object.h"

using kvx::cf::as;
using kvx::cf::Kind;

namespace {
// The constructor counts the new object as live and `makeImmortal` takes that count back, so the
// two constants never show up as leaks. `CFRelease` leaves an immortal object alone, so unbalanced
// releases by callers cannot free them.
__CFBoolean* immortalBoolean(bool value) {
  auto* b = new __CFBoolean(value);
  b->makeImmortal();
  return b;
}
}  // namespace

const CFBooleanRef kCFBooleanTrue = immortalBoolean(true);
const CFBooleanRef kCFBooleanFalse = immortalBoolean(false);

namespace kvx::cf {

// Copies the bytes, so the caller keeps its own buffer. With length 0 the pointer is not read and
// may be null.
CFDataRef makeData(const void* bytes, size_t length) {
  auto* d = kvx::cf::create<__CFData>();
  if (!d) return nullptr;
  if (length) d->bytes.assign(static_cast<const UInt8*>(bytes), static_cast<const UInt8*>(bytes) + length);
  return d;
}

// Integers of every width are kept as 64 bits, so `CFEqual` finds an 8-bit 5 equal to a 64-bit 5.
CFNumberRef makeInteger(SInt64 value) {
  auto* n = kvx::cf::create<__CFNumber>();
  if (!n) return nullptr;
  n->integer = value;
  return n;
}

// `isFloat` tells the readers to use `real` instead of `integer`; a 32-bit float widens to double
// without loss.
CFNumberRef makeReal(double value) {
  auto* n = kvx::cf::create<__CFNumber>();
  if (!n) return nullptr;
  n->isFloat = true;
  n->real = value;
  return n;
}

}  // namespace kvx::cf

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // The sign must be checked before the cast to `size_t`, which would turn -1 into a huge length.
  // Null with length 0 is valid and gives an empty object.
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  return kvx::cf::makeData(bytes, static_cast<size_t>(length));
}

// The pointer goes into the object's own storage: it is borrowed, and ends with the data object.
const UInt8* CFDataGetBytePtr(CFDataRef data) {
  const auto* d = as<__CFData>(data, Kind::Data);
  return d ? d->bytes.data() : nullptr;
}

CFIndex CFDataGetLength(CFDataRef data) {
  const auto* d = as<__CFData>(data, Kind::Data);
  return d ? static_cast<CFIndex>(d->bytes.size()) : 0;
}

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
  const auto* d = as<__CFData>(data, Kind::Data);
  if (!d || !buffer || range.location < 0 || range.length < 0) return;
  // Copies only bytes the data holds: a range past the end is cut at the end.
  auto start = static_cast<size_t>(range.location);
  // Also keeps the subtraction below from wrapping round when the start lies past the end.
  if (start >= d->bytes.size()) return;
  // With 10 bytes held, location 8 and length 5, this is min(5, 2) = 2; the rest of the buffer
  // stays untouched and the caller is not told.
  size_t n = std::min(static_cast<size_t>(range.length), d->bytes.size() - start);
  std::memcpy(buffer, d->bytes.data() + start, n);
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* value) {
  if (!value) return nullptr;
  // `type` decides how many bytes are read through `value`, so it must match the caller's
  // variable.
  switch (type) {
    case kCFNumberSInt8Type: return kvx::cf::makeInteger(*static_cast<const int8_t*>(value));
    case kCFNumberSInt16Type: return kvx::cf::makeInteger(*static_cast<const int16_t*>(value));
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return kvx::cf::makeInteger(*static_cast<const int32_t*>(value));
    case kCFNumberSInt64Type: return kvx::cf::makeInteger(*static_cast<const int64_t*>(value));
    case kCFNumberFloat32Type: return kvx::cf::makeReal(*static_cast<const float*>(value));
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: return kvx::cf::makeReal(*static_cast<const double*>(value));
    default: return nullptr;
  }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  const auto* n = as<__CFNumber>(number, Kind::Number);
  return n && n->isFloat;
}

namespace {
// A real's integer part as a 64-bit integer, saturated at the type's ends; NaN reads as 0. A
// plain cast of a value out of range is undefined.
SInt64 integerPart(double real) {
  if (std::isnan(real)) return 0;
  // The constant is 2^63, one more than the largest SInt64. That maximum has no exact double,
  // hence the comparison with >=.
  if (real >= 9223372036854775808.0) return std::numeric_limits<SInt64>::max();
  // -2^63 itself fits, so only values below it are saturated.
  if (real < -9223372036854775808.0) return std::numeric_limits<SInt64>::min();
  return static_cast<SInt64>(real);
}

// A double as a float; beyond the float's range it becomes the infinity of its sign.
float toFloat(double real) {
  // Infinities and NaN skip this branch, because the plain cast carries them over unchanged.
  if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max())
    return real > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  return static_cast<float>(real);
}
}  // namespace

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
  const auto* n = as<__CFNumber>(number, Kind::Number);
  if (!n || !value) return false;
  // Both views are prepared first, so each case below only narrows one of them.
  SInt64 i = n->isFloat ? integerPart(n->real) : n->integer;
  double r = n->isFloat ? n->real : static_cast<double>(n->integer);
  // Like the platform, a value that does not fit is stored converted and the call says so.
  switch (type) {
    case kCFNumberSInt8Type:
      *static_cast<int8_t*>(value) = static_cast<int8_t>(i);
      // For 300 the low byte, 44, is stored and the result is false, as 300 != 44. A real 5.0
      // stores 5 but also returns false: no integer type reports success for a real.
      return !n->isFloat && i == static_cast<int8_t>(i);
    case kCFNumberSInt16Type:
      *static_cast<int16_t*>(value) = static_cast<int16_t>(i);
      return !n->isFloat && i == static_cast<int16_t>(i);
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
      *static_cast<int32_t*>(value) = static_cast<int32_t>(i);
      return !n->isFloat && i == static_cast<int32_t>(i);
    case kCFNumberSInt64Type: *static_cast<int64_t*>(value) = i; return !n->isFloat;
    case kCFNumberFloat32Type: *static_cast<float*>(value) = toFloat(r); return true;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: *static_cast<double*>(value) = r; return true;
    default: return false;
  }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  const auto* b = as<__CFBoolean>(boolean, Kind::Boolean);
  return b && b->value;
}

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) {
  auto* d = kvx::cf::create<__CFDate>();
  if (!d) return nullptr;
  d->at = at;
  return d;
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
  const auto* d = as<__CFDate>(date, Kind::Date);
  // 0 is also a valid time, so a caller cannot tell it from a failed look-up.
  return d ? d->at : 0;
}

// Gives back the references taken in `CFArrayCreate`. `CFRelease` deletes outside its lock, since
// these nested releases take the same lock again.
__CFArray::~__CFArray() {
  for (CFTypeRef v : values) CFRelease(v);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex count, const void*) {
  if (count < 0 || (!values && count > 0)) return nullptr;
  auto* a = kvx::cf::create<__CFArray>();
  if (!a) return nullptr;
  // `CFRetain` returns its argument, so one step retains and stores. Elements must be live
  // objects: a null would be stored too, and counted as bad here and again on release.
  for (CFIndex i = 0; i < count; ++i) a->values.push_back(CFRetain(values[i]));
  return a;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  const auto* a = as<__CFArray>(array, Kind::Array);
  return a ? static_cast<CFIndex>(a->values.size()) : 0;
}

// The value is borrowed; a caller that needs it beyond the array's life must retain it.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  const auto* a = as<__CFArray>(array, Kind::Array);
  if (!a || index < 0 || static_cast<size_t>(index) >= a->values.size()) return nullptr;
  return a->values[static_cast<size_t>(index)];
}

__CFDictionary::~__CFDictionary() {
  for (auto& [key, value] : entries) {
    CFRelease(key);
    CFRelease(value);
  }
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity, const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  // The capacity is tested first, so a negative one does not use up a failure armed with
  // `failCreation`.
  if (capacity < 0 || kvx::cf::creationFails(Kind::Dictionary)) return nullptr;
  return kvx::cf::create<__CFDictionary>();
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
  auto* d = const_cast<__CFDictionary*>(as<__CFDictionary>(dictionary, Kind::Dictionary));
  if (!d || !key || !value) return;
  // Retained before the old value is released: setting the same object again could otherwise free
  // it when the dictionary holds its last reference.
  CFRetain(value);
  for (auto& entry : d->entries) {
    // An equal key keeps the stored key object, and the new one is not retained. Equality is by
    // value, so integer 1 and real 1.0 are one key.
    if (CFEqual(entry.first, key)) {
      CFRelease(entry.second);
      entry.second = value;
      return;
    }
  }
  d->entries.emplace_back(CFRetain(key), value);
}

// Searches the entries in turn and returns a borrowed value. `CFEqual` relies on null for a
// missing key when it compares dictionaries.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
  const auto* d = as<__CFDictionary>(dictionary, Kind::Dictionary);
  if (!d || !key) return nullptr;
  for (auto& [k, v] : d->entries)
    if (CFEqual(k, key)) return v;
  return nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  const auto* d = as<__CFDictionary>(dictionary, Kind::Dictionary);
  return d ? static_cast<CFIndex>(d->entries.size()) : 0;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values) {
  const auto* d = as<__CFDictionary>(dictionary, Kind::Dictionary);
  if (!d) return;
  // Key and value of one entry share an index. Each array passed needs room for
  // `CFDictionaryGetCount` pointers, which are borrowed; either array may be null.
  for (size_t i = 0; i < d->entries.size(); ++i) {
    if (keys) keys[i] = d->entries[i].first;
    if (values) values[i] = d->entries[i].second;
  }
}
