// Property-list bytes: parsed into CF objects, and read as the 10.0 releases' system
// configuration file by the computer-name query.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CoreFoundation/counts.h"
#include "CoreFoundation/object.h"
#include "fuzz_support.h"
#include "host/host_strings.h"
#include "host/queries.h"

namespace {

const char kConfigurationFile[] = "/var/db/SystemConfiguration/preferences.xml";

// Visits every object of a parsed list through the public calls, as a caller would read it.
void walk(CFTypeRef object, int depth) {
  if (!object || depth > 300) return;
  CFTypeID type = CFGetTypeID(object);
  if (type == CFDictionaryGetTypeID()) {
    auto d = static_cast<CFDictionaryRef>(object);
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    for (CFIndex i = 0; i < n; ++i) {
      if (!keys[i] || !values[i]) kvxfuzz::fail("plist", "a dictionary holds a null key or value");
      if (CFDictionaryGetValue(d, keys[i]) == nullptr) kvxfuzz::fail("plist", "a listed key is not found");
      walk(keys[i], depth + 1);
      walk(values[i], depth + 1);
    }
  } else if (type == CFArrayGetTypeID()) {
    auto a = static_cast<CFArrayRef>(object);
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
      const void* item = CFArrayGetValueAtIndex(a, i);
      if (!item) kvxfuzz::fail("plist", "an array holds a null value");
      walk(item, depth + 1);
    }
  } else if (type == CFStringGetTypeID()) {
    // Any text the parser made must convert, short or long.
    REALstring s = CFString2RBString(static_cast<CFStringRef>(object));
    if (CFStringGetLength(static_cast<CFStringRef>(object)) > 0 &&
        CFStringGetCharacterAtIndex(static_cast<CFStringRef>(object), 0) != 0 && !s)
      kvxfuzz::fail("plist", "a parsed string does not convert to a host string");
    kvxfuzz::take(s);
  } else if (type == CFDataGetTypeID()) {
    auto data = static_cast<CFDataRef>(object);
    CFIndex n = CFDataGetLength(data);
    if (n < 0 || (n > 0 && !CFDataGetBytePtr(data))) kvxfuzz::fail("plist", "data without its bytes");
  } else if (type == CFNumberGetTypeID()) {
    SInt64 value = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(object), kCFNumberSInt64Type, &value);
  }
}

// The name the configuration file holds, as the computer-name query must answer it: the text
// under System/System/ComputerName, up to its first U+0000; nil when absent, of another kind,
// empty or not convertible.
std::optional<std::string> expectedName(CFPropertyListRef list) {
  CFTypeRef value = list;
  for (const char* key : {"System", "System", "ComputerName"}) {
    if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) return std::nullopt;
    value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), __CFStringMakeConstantString(key));
  }
  std::string text;
  if (!value || !kvx::cf::stringValue(value, text)) return std::nullopt;
  text = text.substr(0, text.find('\0'));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static kvx::platform::FakeMachine machine;
  kvxfuzz::beginInput();
  machine = kvx::platform::FakeMachine();
  kvxfuzz::useMachine(machine);
  const kvxfuzz::Live before = kvxfuzz::live();

  // The parser alone.
  std::optional<std::string> expect;
  {
    CFDataRef data = CFDataCreate(kCFAllocatorDefault, bytes, static_cast<CFIndex>(size));
    CFPropertyListRef list =
        CFPropertyListCreateFromXMLData(kCFAllocatorSystemDefault, data, kCFPropertyListImmutable, nullptr);
    if (list) {
      walk(list, 0);
      expect = expectedName(list);
      CFRelease(list);
    }
    CFRelease(data);
    kvxfuzz::requireNothingLeftSince(before, "CFPropertyListCreateFromXMLData");
  }

  // The same bytes as the configuration file of a 10.0 release; the name service would answer
  // otherwise, and must not be asked.
  machine.version = kvx::platform::SystemVersion{10, 0, static_cast<int32_t>(size % 16)};
  machine.files[kConfigurationFile] = std::string(reinterpret_cast<const char*>(bytes), size);
  machine.computerName = "from the name service";
  auto name = kvxfuzz::take(computername());
  kvxfuzz::requireNothingLeftSince(before, "computername");
  if (machine.machineNameCalls != 0) kvxfuzz::fail("computername", "asked the name service on a 10.0 release");
  if (machine.filesRead.size() != 1 || machine.filesRead.front() != kConfigurationFile)
    kvxfuzz::fail("computername", "did not read the configuration file once");
  if (name.has_value() != expect.has_value() ||
      (name && (name->bytes != *expect || name->encoding != kTagUTF8 || !name->tagged)))
    kvxfuzz::fail("computername", "answer differs from the name the file holds: got " +
                                      (name ? "\"" + name->bytes + "\"" : std::string("nil")) + ", want " +
                                      (expect ? "\"" + *expect + "\"" : std::string("nil")));
  return 0;
}
