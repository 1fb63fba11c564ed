// File URLs: a POSIX path, and reading the file behind one through the machine.
#include <cstring>

#include "CoreFoundation/object.h"
#include "machine/machine.h"

using kvx::cf::as;
using kvx::cf::Kind;

// The path is stored as given, neither normalised nor made absolute. An empty one is refused, so a
// URL made here has at least one character.
CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef, CFStringRef path, CFURLPathStyle style, Boolean isDirectory) {
  std::string text;
  if (style != kCFURLPOSIXPathStyle || !kvx::cf::stringValue(path, text) || text.empty()) return nullptr;
  auto* url = kvx::cf::create<__CFURL>();
  if (!url) return nullptr;
  url->path = std::move(text);
  url->isDirectory = isDirectory;
  return url;
}

CFURLRef CFURLCreateCopyAppendingPathComponent(CFAllocatorRef, CFURLRef base, CFStringRef component,
                                               Boolean isDirectory) {
  const auto* b = as<__CFURL>(base, Kind::URL);
  std::string name;
  if (!b || !kvx::cf::stringValue(component, name)) return nullptr;
  auto* url = kvx::cf::create<__CFURL>();
  if (!url) return nullptr;
  url->path = b->path;
  // Adds a slash only where the base lacks one, so "/a" and "/a/" with "b" both give "/a/b". An
  // empty component leaves the path ending in the slash.
  if (url->path.empty() || url->path.back() != '/') url->path += '/';
  url->path += name;
  url->isDirectory = isDirectory;
  return url;
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean, UInt8* buffer, CFIndex size) {
  const auto* u = as<__CFURL>(url, Kind::URL);
  // The extra byte is the closing zero: "/tmp" needs a size of 5. A path that does not fit leaves
  // the buffer untouched.
  if (!u || !buffer || size <= 0 || u->path.size() + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(buffer, u->path.c_str(), u->path.size() + 1);
  return true;
}

Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef, CFURLRef url, CFDataRef* data,
                                                 CFDictionaryRef* properties, CFArrayRef, SInt32* errorCode) {
  if (properties) *properties = nullptr;
  const auto* u = as<__CFURL>(url, Kind::URL);
  std::optional<std::string> content;
  // A reference that is not a URL leaves content unset, and so reports the same -10 as a file that
  // could not be read. An empty string still counts as content and goes on to the success path.
  if (u) content = kvx::platform::machine().readFile(u->path);
  if (!content) {
    if (errorCode) *errorCode = -10;  // the platform's "resource not found"
    if (data) *data = nullptr;
    return false;
  }
  if (data) {
    // The data that cannot be made is a failure, never a success without data.
    *data = kvx::cf::makeData(content->data(), content->size());
    if (!*data) {
      if (errorCode) *errorCode = -1;  // the platform's "unknown error"
      return false;
    }
  }
  if (errorCode) *errorCode = 0;
  return true;
}
