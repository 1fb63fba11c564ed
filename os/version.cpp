// The operating system's name and version, the release predicates, and the Windows-only methods,
// which answer fixed neutral values on this platform.
#include <charconv>
#include <cstring>
#include <mutex>

#include "CoreServices/CoreServices.h"
#include "calls/fork.h"
#include "host/host_strings.h"
#include "host/process_state.h"
#include "host/queries.h"

std::atomic<uint8_t> VersionInited{0};
int32_t VersionMajor = 0;
int32_t VersionMinor = 0;
int32_t VersionBugFix = 0;

namespace {

const char kSystemName[] = "Mac OS X";
std::mutex versionLock;

// Reads the three version numbers once per process. The flag is set whatever the reads give (or
// throw), so a failed read is never retried and its number stays 0. The numbers are asked under
// no lock (the host's fork never waits for Gestalt); the lock is held only to keep them, and the
// first thread to keep its numbers wins.
void FillVersionCache() {
  if (VersionInited.load(std::memory_order_acquire)) return;
  int32_t numbers[3] = {0, 0, 0};
  struct Keep {
    int32_t (&numbers)[3];
    ~Keep() {
      std::lock_guard<std::mutex> g(versionLock);
      if (VersionInited.load(std::memory_order_relaxed)) return;
      VersionMajor = numbers[0];
      VersionMinor = numbers[1];
      VersionBugFix = numbers[2];
      VersionInited.store(1, std::memory_order_release);
    }
  } keep{numbers};
  SInt32 response = 0;
  if (Gestalt(FourCC("sys1"), &response) == noErr) numbers[0] = response;
  if (Gestalt(FourCC("sys2"), &response) == noErr) numbers[1] = response;
  if (Gestalt(FourCC("sys3"), &response) == noErr) numbers[2] = response;
}

}  // namespace

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "version", 200, [] { kvx::forking::take(versionLock); }, [] { kvx::forking::giveBack(versionLock); });
}  // namespace

namespace {

// True from release 10.(threshold+1) on, for every major of 10 or more.
bool MinorAbove(int32_t threshold) {
  FillVersionCache();
  return VersionMajor >= 10 && VersionMinor > threshold;
}

// Appends `value` in decimal ("%d") at the end of the text in `buffer`, allowing 12 bytes. Written
// with to_chars, not the C library's formatter: its first use in a process costs the first call a
// third of its time.
void AppendNumber(char* buffer, int32_t value) {
  char* end = buffer + std::strlen(buffer);
  end = std::to_chars(end, end + 11, value).ptr;
  *end = '\0';
}

}  // namespace

bool isLeopard() { return MinorAbove(4); }
bool isSnowLeopard() { return MinorAbove(5); }
bool isLion() { return MinorAbove(6); }
bool isMountainLion() { return MinorAbove(7); }

int32_t GetMacMajorVersion() {
  FillVersionCache();
  return VersionMajor;
}

int32_t GetMacMinorVersion() {
  FillVersionCache();
  return VersionMinor;
}

int32_t GetMacBugFixVersion() {
  FillVersionCache();
  return VersionBugFix;
}

REALstring GetOSVersionStr() {
  FillVersionCache();
  char text[100];
  std::memcpy(text, kSystemName, sizeof kSystemName - 1);
  text[sizeof kSystemName - 1] = ' ';
  text[sizeof kSystemName] = '\0';
  AppendNumber(text, VersionMajor);
  if (VersionMinor != 0 || VersionBugFix != 0) {
    std::strcat(text, ".");
    AppendNumber(text, VersionMinor);
  }
  if (VersionBugFix != 0) {
    std::strcat(text, ".");
    AppendNumber(text, VersionBugFix);
  }
  return REALBuildUnicodeString(text, static_cast<int32_t>(std::strlen(text)), kTagASCII);
}

REALstring GetOSName() { return REALBuildUnicodeString(kSystemName, sizeof kSystemName - 1, kTagASCII); }

bool isMacOSX() { return true; }

bool WindowsAero() { return false; }
bool IsWow64() { return false; }
bool isWindows2000() { return false; }
bool isWindowsXP() { return false; }
bool isWindowsVista() { return false; }
bool isWindows7() { return false; }
bool isWindows8() { return false; }
int32_t GetWinMajorVersion() { return 0; }
int32_t GetWinMinorVersion() { return 0; }
int32_t GetWinBuildNumber() { return 0; }
int32_t GetWinPlatformId() { return 0; }
int32_t GetWinServicePackMajor() { return 0; }
int32_t GetWinServicePackMinor() { return 0; }
int32_t GetWinSuiteMask() { return 0; }
int32_t GetWinProductType() { return 0; }
REALstring GetWinCSDVersion() { return nullptr; }
REALstring GetWindowsProductKey1() { return nullptr; }
REALstring GetWindowsProductKey2(REALstring, REALstring, int32_t) { return nullptr; }
