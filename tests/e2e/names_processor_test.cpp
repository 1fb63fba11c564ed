// Names, memory and processor answers through the built bundle, against this machine's own
// figures computed here independently.
#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include <cstring>
#include <fstream>
#include <string>

#include "e2e/support.h"

namespace {

// MemTotal of /proc/meminfo, in KiB; 0 when it cannot be read.
unsigned long long memTotalKiB() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  unsigned long long kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemTotal:") return kib;
    meminfo.ignore(256, '\n');
  }
  return 0;
}

TEST(NamesOnThisMachine, HostNameIsGethostname) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  hostemu::Answer a = e2e::answer("HostName");
  ASSERT_FALSE(a.isNil);
  EXPECT_EQ(a.bytes, name);
  EXPECT_EQ(a.encoding, 0x08000100u);
}

TEST(NamesOnThisMachine, ShortUsernameIsTheEffectiveAccount) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  hostemu::Answer a = e2e::answer("ShortUsername");
  ASSERT_FALSE(a.isNil);
  EXPECT_EQ(a.bytes, entry->pw_name);
  EXPECT_EQ(a.encoding, 0x08000100u);
}

TEST(NamesOnThisMachine, UserNameIsTheFirstGecosField) {
  const passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  std::string gecos = entry->pw_gecos ? entry->pw_gecos : "";
  std::string full = gecos.substr(0, gecos.find(','));
  hostemu::Answer a = e2e::answer("UserName");
  if (full.empty()) {
    EXPECT_TRUE(a.isNil);
  } else {
    EXPECT_EQ(a.bytes, full);
  }
}

// Without a pretty host name the computer's name is the static host name.
TEST(NamesOnThisMachine, ComputerNameIsTheStaticHostName) {
  std::ifstream pretty("/etc/machine-info");
  std::string line;
  while (pretty && std::getline(pretty, line))
    if (line.rfind("PRETTY_HOSTNAME=", 0) == 0) GTEST_SKIP() << "this machine has a pretty host name";
  std::ifstream file("/etc/hostname");
  std::string name;
  if (!(file >> name)) GTEST_SKIP() << "this machine has no static host name";
  hostemu::Answer a = e2e::answer("ComputerName");
  ASSERT_FALSE(a.isNil);
  EXPECT_EQ(a.bytes, name);
}

TEST(NamesOnThisMachine, DomainNameIsNil) { EXPECT_TRUE(e2e::answer("DomainName").isNil); }

#if defined(__i386__) || defined(__x86_64__)
TEST(ProcessorOnThisMachine, BrandStringIsTheProcessorsOwn) {
  unsigned highest = __get_cpuid_max(0x80000000u, nullptr);
  hostemu::Answer a = e2e::answer("CPUBrandString");
  if (highest < 0x80000004u) GTEST_SKIP() << "this processor has no brand text";
  char area[49] = {};
  for (unsigned i = 0; i < 3; ++i) {
    unsigned r[4];
    __cpuid_count(0x80000002u + i, 0, r[0], r[1], r[2], r[3]);
    std::memcpy(area + 16 * i, r, 16);
  }
  ASSERT_FALSE(a.isNil);
  EXPECT_EQ(a.bytes, std::string(area));
  EXPECT_EQ(a.encoding, 0x0600u);
}
#else
// An ARM processor names itself in /proc/cpuinfo ("CPU implementer", "CPU part"); where the file
// has no such line (a user-mode emulator shows the build machine's own), there is no brand text.
TEST(ProcessorOnThisMachine, BrandStringIsNamedFromTheProcessorsIdentity) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  bool identified = false;
  while (!identified && std::getline(cpuinfo, line)) identified = line.rfind("CPU implementer", 0) == 0;
  hostemu::Answer a = e2e::answer("CPUBrandString");
  if (!identified) {
    EXPECT_TRUE(a.isNil);
    return;
  }
  ASSERT_FALSE(a.isNil);
  EXPECT_LE(a.bytes.size(), 48u);
  for (char c : a.bytes) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << a.bytes;
  EXPECT_EQ(a.encoding, 0x0600u);
}
#endif

TEST(ProcessorOnThisMachine, CountIsTheOnlineProcessors) {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(e2e::answer("ProcessorCount").integer, online);
  EXPECT_EQ(e2e::answer("_CPUCount").integer, online);
}

TEST(ProcessorOnThisMachine, NoBusClockOnLinux) {
  EXPECT_EQ(e2e::answer("BusSpeed").real, -1.0);
  EXPECT_EQ(e2e::answer("_BusSpeed").integer, -1);
}

TEST(MemoryOnThisMachine, PhysicalRamIsTheKernelsInWholeMegabytes) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
  double megabytes = static_cast<double>(bytes / (1024 * 1024));
  EXPECT_EQ(e2e::answer("PhysicalRAM").real, megabytes * 1024.0 * 1024.0);
  double available = e2e::answer("AvailableRAM").real;
  EXPECT_GT(available, 0.0);
  // A 32-bit kernel scales mem_unit so that its figures fit a word; a user-mode emulator on a
  // 64-bit machine copies them into 32-bit words instead, each cut to its low 32 bits, so there
  // the free figure is not bounded by the total one.
  if (sizeof(info.totalram) == 4 && info.mem_unit == 1 && memTotalKiB() > 4ull * 1024 * 1024) return;
  EXPECT_LE(available, static_cast<double>(bytes));
}

}  // namespace
