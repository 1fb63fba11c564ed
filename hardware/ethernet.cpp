// The primary Ethernet interface's hardware address, as raw bytes and as text.
#include <cstring>

#include "IOKit/IOKit.h"
#include "host/host_strings.h"
#include "host/queries.h"

namespace {

constexpr CFIndex kAddressLength = 6;
const char kHexDigits[] = "0123456789ABCDEF";

// The matching dictionary for primary Ethernet interfaces. Without the property-match table,
// every Ethernet interface matches.
CFMutableDictionaryRef primaryInterfaceMatching() {
  CFMutableDictionaryRef matching = IOServiceMatching("IOEthernetInterface");
  if (matching) {
    CFMutableDictionaryRef propertyMatch = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (propertyMatch) {
      CFDictionarySetValue(propertyMatch, CFSTR("IOPrimaryInterface"), kCFBooleanTrue);
      CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), propertyMatch);
      CFRelease(propertyMatch);
    }
  }
  return matching;
}

// Copies the controller's address into `address`. A value that is not data of at least six
// bytes is passed over like a missing one: nothing is read past its end.
void readAddress(io_registry_entry_t controller, UInt8 address[kAddressLength]) {
  CFTypeRef property = IORegistryEntryCreateCFProperty(controller, CFSTR("IOMACAddress"), kCFAllocatorDefault, 0);
  if (!property) return;
  if (CFGetTypeID(property) == CFDataGetTypeID() && CFDataGetLength(static_cast<CFDataRef>(property)) >= kAddressLength)
    CFDataGetBytes(static_cast<CFDataRef>(property), CFRangeMake(0, kAddressLength), address);
  CFRelease(property);
}

}  // namespace

REALstring GetMACAddressKVX() {
  mach_port_t port = MACH_PORT_NULL;
  if (IOMasterPort(MACH_PORT_NULL, &port) != KERN_SUCCESS) return nullptr;
  io_iterator_t interfaces = 0;
  if (IOServiceGetMatchingServices(port, primaryInterfaceMatching(), &interfaces) != KERN_SUCCESS) return nullptr;

  UInt8 address[kAddressLength];
  std::memset(address, 0, sizeof address);
  io_object_t interface = IOIteratorNext(interfaces);
  if (!interface) {
    IOObjectRelease(interfaces);
    return nullptr;
  }
  // Only the last interface's controller look-up decides between an address and nil.
  kern_return_t status = KERN_SUCCESS;
  for (; interface; interface = IOIteratorNext(interfaces)) {
    io_registry_entry_t controller = 0;
    status = IORegistryEntryGetParentEntry(interface, "IOService", &controller);
    if (status == KERN_SUCCESS) {
      readAddress(controller, address);
      IOObjectRelease(controller);
    }
    IOObjectRelease(interface);
  }
  REALstring result = status == KERN_SUCCESS ? REALBuildUnicodeString(address, kAddressLength, kTagRawBytes) : nullptr;
  IOObjectRelease(interfaces);
  return result;
}

REALstring GetMACAddressStringKVX() {
  REALstring raw = GetMACAddressKVX();
  if (!raw) return nullptr;
  REALstring result = nullptr;
  if (REALStringLength(raw) == kAddressLength) {
    const unsigned char* bytes = REALStringBytes(raw);
    char text[3 * kAddressLength];
    char* out = text;
    for (CFIndex i = 0; i < kAddressLength; ++i) {
      if (i) *out++ = ':';
      *out++ = kHexDigits[bytes[i] >> 4];
      *out++ = kHexDigits[bytes[i] & 0x0F];
    }
    result = REALBuildUnicodeString(text, 3 * kAddressLength - 1, kTagASCII);
  }
  REALUnlockString(raw);
  return result;
}
