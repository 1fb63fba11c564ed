// The machine's identity from the platform expert device, and the first disk serial number.
#include "IOKit/IOKit.h"
#include "host/host_strings.h"
#include "host/queries.h"

REALstring GetData(CFStringRef key);
REALstring GetString(CFStringRef key);

namespace {

// A new copy of one property of the platform expert device, or null.
CFTypeRef copyPlatformProperty(CFStringRef key) {
  io_service_t device = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("IOPlatformExpertDevice"));
  if (!device) return nullptr;
  CFTypeRef property = IORegistryEntryCreateCFProperty(device, key, kCFAllocatorDefault, 0);
  IOObjectRelease(device);
  return property;
}

// The serial number text held in a storage device's property table, as a host string, or nil.
// Values of another kind than expected count as missing.
REALstring serialFrom(CFDictionaryRef properties) {
  CFTypeRef characteristics = CFDictionaryGetValue(properties, CFSTR("Device Characteristics"));
  if (!characteristics || CFGetTypeID(characteristics) != CFDictionaryGetTypeID()) return nullptr;
  CFTypeRef serial = CFDictionaryGetValue(static_cast<CFDictionaryRef>(characteristics), CFSTR("Serial Number"));
  if (!serial || CFGetTypeID(serial) != CFStringGetTypeID()) return nullptr;
  return CFString2RBString(static_cast<CFStringRef>(serial));
}

}  // namespace

// The property's data less its last byte, which is the model text's terminator.
REALstring GetData(CFStringRef key) {
  CFTypeRef property = copyPlatformProperty(key);
  if (!property) return nullptr;
  REALstring result = nullptr;
  if (CFGetTypeID(property) == CFDataGetTypeID()) {
    auto data = static_cast<CFDataRef>(property);
    CFIndex length = CFDataGetLength(data);
    if (length > 0 && length - 1 <= INT32_MAX)
      result = REALBuildUnicodeString(CFDataGetBytePtr(data), static_cast<int32_t>(length - 1), kTagASCII);
  }
  CFRelease(property);
  return result;
}

REALstring GetString(CFStringRef key) {
  CFTypeRef property = copyPlatformProperty(key);
  if (!property) return nullptr;
  REALstring result = nullptr;
  if (CFGetTypeID(property) == CFStringGetTypeID()) result = CFString2RBString(static_cast<CFStringRef>(property));
  CFRelease(property);
  return result;
}

REALstring GetMacModel() { return GetData(CFSTR("model")); }
REALstring GetMacUUID() { return GetString(CFSTR("IOPlatformUUID")); }
REALstring GetSerialNumber() { return GetString(CFSTR("IOPlatformSerialNumber")); }

// The first block-storage driver, in registry order, whose device reports a non-empty serial.
REALstring HardDiscSerial() {
  mach_port_t port = MACH_PORT_NULL;
  if (IOMasterPort(MACH_PORT_NULL, &port) != KERN_SUCCESS) return nullptr;
  io_iterator_t drivers = 0;
  if (IOServiceGetMatchingServices(port, IOServiceMatching("IOBlockStorageDriver"), &drivers) != KERN_SUCCESS)
    return nullptr;
  REALstring result = nullptr;
  while (!result) {
    io_registry_entry_t driver = IOIteratorNext(drivers);
    if (!driver) break;
    io_registry_entry_t device = 0;
    if (IORegistryEntryGetParentEntry(driver, "IOService", &device) == KERN_SUCCESS) {
      CFMutableDictionaryRef properties = nullptr;
      if (IORegistryEntryCreateCFProperties(device, &properties, kCFAllocatorDefault, 0) == KERN_SUCCESS &&
          properties) {
        // The serial text belongs to the dictionary: convert it before the dictionary goes.
        result = serialFrom(properties);
        CFRelease(properties);
      }
      IOObjectRelease(device);
    }
    IOObjectRelease(driver);
  }
  IOObjectRelease(drivers);
  return result;
}
