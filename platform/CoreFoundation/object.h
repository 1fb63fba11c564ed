// The object model behind the Core Foundation stand-in. Only platform code includes this; the
// queries see the opaque references of CoreFoundation.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"
#include "CoreFoundation/counts.h"
#include "calls/faults.h"

struct __CFObject {
  explicit __CFObject(kvx::cf::Kind k);
  virtual ~__CFObject();
  __CFObject(const __CFObject&) = delete;
  __CFObject& operator=(const __CFObject&) = delete;

  // Constants live for the whole process: retain and release leave them alone, and they are
  // not counted as live objects.
  void makeImmortal();

  const kvx::cf::Kind kind;
  std::atomic<CFIndex> references{1};
  bool immortal = false;
  uint64_t call;          // the method call that made it (0: none), see calls/scope.h
  const uint64_t serial;  // order of making, process-wide
};

struct __CFString : __CFObject {
  __CFString() : __CFObject(kvx::cf::Kind::String) {}
  std::u16string units;
};

struct __CFData : __CFObject {
  __CFData() : __CFObject(kvx::cf::Kind::Data) {}
  std::vector<UInt8> bytes;
};

struct __CFNumber : __CFObject {
  __CFNumber() : __CFObject(kvx::cf::Kind::Number) {}
  bool isFloat = false;
  SInt64 integer = 0;
  double real = 0;
};

struct __CFBoolean : __CFObject {
  explicit __CFBoolean(bool v) : __CFObject(kvx::cf::Kind::Boolean), value(v) {}
  bool value;
};

struct __CFDate : __CFObject {
  __CFDate() : __CFObject(kvx::cf::Kind::Date) {}
  CFAbsoluteTime at = 0;
};

struct __CFArray : __CFObject {
  __CFArray() : __CFObject(kvx::cf::Kind::Array) {}
  ~__CFArray() override;
  std::vector<CFTypeRef> values;  // each retained
};

struct __CFDictionary : __CFObject {
  __CFDictionary() : __CFObject(kvx::cf::Kind::Dictionary) {}
  ~__CFDictionary() override;
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // insertion order; each retained
};

struct __CFURL : __CFObject {
  __CFURL() : __CFObject(kvx::cf::Kind::URL) {}
  std::string path;  // POSIX path, UTF-8
  bool isDirectory = false;
};

struct __CFBundle : __CFObject {
  __CFBundle() : __CFObject(kvx::cf::Kind::Bundle) {}
  ~__CFBundle() override;
  std::string path;
  void* handle = nullptr;  // the loaded executable, once loaded
};

namespace kvx::cf {

// A new object of kind T, or null when it cannot be made (a fault armed by a test stands for
// memory running out).
template <class T, class... Args>
T* create(Args&&... args) {
  if (kvx::faults::crossing()) return nullptr;
  return new T(std::forward<Args>(args)...);
}

const __CFObject* object(CFTypeRef ref);
template <class T>
const T* as(CFTypeRef ref, Kind k) {
  const __CFObject* o = object(ref);
  return (o && o->kind == k) ? static_cast<const T*>(o) : nullptr;
}

// UTF-8 <-> UTF-16. Decoding fails (false) on malformed UTF-8; encoding fails on an unpaired
// surrogate.
bool utf8ToUtf16(std::string_view utf8, std::u16string& out);
bool utf16ToUtf8(std::u16string_view units, std::string& out);

// Convenience constructors for platform code; each returns a new object owned by the caller.
CFStringRef makeString(std::string_view utf8);  // null when the bytes are not UTF-8
CFDataRef makeData(const void* bytes, size_t length);
CFNumberRef makeInteger(SInt64 value);
CFNumberRef makeReal(double value);
// The text of a string in UTF-8, or false for a non-string or unconvertible text.
bool stringValue(CFTypeRef ref, std::string& out);

}  // namespace kvx::cf
