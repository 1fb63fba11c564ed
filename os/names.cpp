// The user's names, the computer's name, the host name and the domain name.
#include <cstring>

#include "CoreServices/CoreServices.h"
#include "System/unistd_mac.h"
#include "host/host_strings.h"
#include "host/process_state.h"
#include "host/queries.h"

std::atomic<uint32_t> gMoreCSSystemVersion{0};

namespace {

REALstring userName(Boolean shortName) {
  CFStringRef name = CSCopyUserName(shortName);
  if (!name) return nullptr;
  REALstring result = CFString2RBString(name);
  CFRelease(name);
  return result;
}

bool isKind(CFTypeRef value, CFTypeID kind) { return value && CFGetTypeID(value) == kind; }

// The computer's name as the 10.0 releases keep it: System/System/ComputerName in the system
// configuration file. An entry of the wrong kind ends the search as a missing one does.
CFStringRef copyNameFromConfigurationFile() {
  CFURLRef url = CFURLCreateWithFileSystemPath(
      kCFAllocatorDefault, CFSTR("/var/db/SystemConfiguration/preferences.xml"), kCFURLPOSIXPathStyle, false);
  if (!url) return nullptr;
  CFDataRef data = nullptr;
  if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &data, nullptr, nullptr, nullptr)) {
    if (data) CFRelease(data);
    CFRelease(url);
    return nullptr;
  }
  CFPropertyListRef list =
      CFPropertyListCreateFromXMLData(kCFAllocatorSystemDefault, data, kCFPropertyListImmutable, nullptr);
  if (!list) {
    CFRelease(data);
    CFRelease(url);
    return nullptr;
  }
  CFStringRef name = nullptr;
  CFTypeRef value = list;
  const CFStringRef path[] = {CFSTR("System"), CFSTR("System"), CFSTR("ComputerName")};
  for (CFStringRef key : path) {
    value = isKind(value, CFDictionaryGetTypeID()) ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), key)
                                                   : nullptr;
    if (!value) break;
  }
  if (isKind(value, CFStringGetTypeID())) name = static_cast<CFStringRef>(CFRetain(value));
  CFRelease(list);
  CFRelease(data);
  CFRelease(url);
  return name;
}

}  // namespace

CFStringRef MoreCSCopyMachineName() {
  // The result is not looked at: a failed read leaves the value at 0 and is tried again next time.
  uint32_t version = gMoreCSSystemVersion.load();
  if (version == 0) {
    SInt32 response = 0;
    Gestalt(FourCC("sysv"), &response);
    version = static_cast<uint32_t>(response);
    gMoreCSSystemVersion.store(version);
  }
  if (version <= 0x0FFF || version > 0x100F) return CSCopyMachineName();
  return copyNameFromConfigurationFile();
}

REALstring shortusername() { return userName(true); }

REALstring username() { return userName(false); }

REALstring computername() {
  CFStringRef name = MoreCSCopyMachineName();
  if (!name) return nullptr;
  REALstring result = CFString2RBString(name);
  CFRelease(name);
  return result;
}

REALstring hostname() {
  // Cleared first so that no byte read is one the call left undefined; a failed call, or a name
  // that fills the buffer without a zero byte, gives nil rather than a guess.
  char buffer[256];
  std::memset(buffer, 0, sizeof buffer);
  if (gethostname(buffer, sizeof buffer) != 0) return nullptr;
  const void* end = std::memchr(buffer, 0, sizeof buffer);
  if (!end) return nullptr;
  int32_t length = static_cast<int32_t>(static_cast<const char*>(end) - buffer);
  return REALBuildUnicodeString(buffer, length, kTagUTF8);
}

REALstring domainname() { return nullptr; }
