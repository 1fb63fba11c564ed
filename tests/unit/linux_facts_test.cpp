// The Linux machine's names, memory and processor facts over trees made by each test in a
// temporary folder, read through the Machine interface as the stand-in reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "CoreServices.h"
#include "host/queries.h"
#include "linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"


namespace {

using namespace linuxtree;

// ---------------------------------------------------------------------------------------------
// Names

TEST(LinuxNames, ComputerNameFromMachineInfoElseHostname) {
  struct Case {
    const char* what;
    std::optional<std::string> machineInfo, hostname, expected;
  };
  const Case cases[] = {
      {"double-quoted pretty name", "PRETTY_HOSTNAME=\"Kim's Laptop\"\n", "kim-laptop\n", "Kim's Laptop"},
      {"single-quoted pretty name", "PRETTY_HOSTNAME='Studio \"B\"'\n", "studio\n", "Studio \"B\""},
      {"unquoted pretty name", "PRETTY_HOSTNAME=Workshop\n", "ws\n", "Workshop"},
      {"escapes resolved", "PRETTY_HOSTNAME=\"Say \\\"hi\\\"\"\n", "x\n", "Say \"hi\""},
      {"among other settings", "CHASSIS=laptop\n  PRETTY_HOSTNAME=\"Caf\xc3\xa9\"  \nDEPLOYMENT=production\n", "x\n",
       "Caf\xc3\xa9"},
      {"no line end", "PRETTY_HOSTNAME=Edge", "x\n", "Edge"},
      {"empty pretty name falls back", "PRETTY_HOSTNAME=\n", "buildbox\n", "buildbox"},
      {"empty quoted pretty name falls back", "PRETTY_HOSTNAME=\"\"\n", "buildbox\n", "buildbox"},
      {"no pretty name falls back", "ICON_NAME=computer-laptop\n", "buildbox\n", "buildbox"},
      {"a similar key is not the pretty name", "PRETTY_HOSTNAME_OLD=Old\n", "buildbox\n", "buildbox"},
      {"no machine-info", std::nullopt, "buildbox\n", "buildbox"},
      {"hostname after comments and blank lines", std::nullopt, "# written by the installer\n\n   \n  buildbox  \n",
       "buildbox"},
      {"hostname of comments only", std::nullopt, "# none\n#\n", std::nullopt},
      {"empty hostname", "PRETTY_HOSTNAME=\n", "", std::nullopt},
      {"neither file", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.machineInfo) tree.file("/etc/machine-info", *c.machineInfo);
    if (c.hostname) tree.file("/etc/hostname", *c.hostname);
    EXPECT_EQ(LinuxMachine(tree.root()).machineName(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(LinuxMemory, FreeActiveAndInactivePagesFromMeminfo) {
  constexpr uint32_t kUntouched = 0xA5A5A5A5;
  struct Case {
    const char* what;
    std::optional<std::string> meminfo;
    int result;
    uint64_t freeBytes, activeBytes, inactiveBytes;
  };
  const Case cases[] = {
      {"a usual file",
       "MemTotal:       16318412 kB\nMemFree:         1048576 kB\nMemAvailable:    9000000 kB\n"
       "Active:          2097152 kB\nInactive:        4194304 kB\nActive(anon):      12345 kB\n",
       0, 1048576ull * 1024, 2097152ull * 1024, 4194304ull * 1024},
      {"similar names before the right ones",
       "Active(anon):      12345 kB\nInactive(file):    999 kB\nMemFree:   64 kB\nActive:  128 kB\nInactive: 256 kB\n",
       0, 64 * 1024, 128 * 1024, 256 * 1024},
      {"active and inactive missing read 0", "MemFree:   4096 kB\n", 0, 4096 * 1024, 0, 0},
      {"bytes beyond 64 bits saturate", "MemFree: 18014398509481984 kB\n", 0, ~0ull, 0, 0},
      {"a figure without unit is in bytes", "MemFree: 65536\n", 0, 65536, 0, 0},
      {"beyond 32 bits of pages: clamped", "MemFree: 1000000000000000 kB\n", 0, 1000000000000000ull * 1024, 0, 0},
      {"no MemFree", "MemTotal: 100 kB\nMemAvailable: 50 kB\n", 5, 0, 0, 0},
      {"MemFree without a number", "MemFree:        kB\n", 5, 0, 0, 0},
      {"no file", std::nullopt, 5, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.meminfo) tree.file("/proc/meminfo", *c.meminfo);
    LinuxMachine m(tree.root());
    uint32_t page = 0;
    ASSERT_EQ(m.pageSize(&page), 0);
    ASSERT_GT(page, 0u);
    auto pages = [&](uint64_t bytes) {
      return static_cast<uint32_t>(std::min<uint64_t>(bytes / page, std::numeric_limits<uint32_t>::max()));
    };
    uint32_t record[15];
    std::fill(std::begin(record), std::end(record), kUntouched);
    ASSERT_EQ(m.vmStatistics(record), c.result);
    if (c.result != 0) {
      for (uint32_t word : record) EXPECT_EQ(word, kUntouched);
      continue;
    }
    EXPECT_EQ(record[0], pages(c.freeBytes));
    EXPECT_EQ(record[1], pages(c.activeBytes));
    EXPECT_EQ(record[2], pages(c.inactiveBytes));
    for (size_t i = 3; i < 15; ++i) EXPECT_EQ(record[i], 0u) << "word " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// Processor clock

TEST(LinuxProcessor, ClockFromCpufreqElseCpuinfo) {
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  struct Case {
    const char* what;
    std::optional<std::string> maximum, current, minimum, cpuinfo;
    std::optional<int32_t> mclk, pclk;
    int16_t currentMHz, minimumMHz, maximumMHz;
  };
  const Case cases[] = {
      {"nominal clock is the hardware maximum; hertz clamped above 2.147 GHz", "2400000\n", "1800000\n", "800000\n",
       "cpu MHz\t\t: 1234.000\n", 2400, kMax32, 1800, 800, 2400},
      {"below 2.147 GHz hertz are exact; megahertz rounded half up", "1999500\n", "1000400\n", "499500\n",
       std::nullopt, 2000, 1999500000, 1000, 500, 2000},
      {"just below the hertz clamp", "2147483\n", std::nullopt, std::nullopt, std::nullopt, 2147, 2147483000, 0, 0,
       2147},
      {"no maximum: the scaling clock", std::nullopt, "1500000\n", std::nullopt, "cpu MHz : 999.0\n", 1500,
       1500000000, 1500, 0, 0},
      {"a zero maximum is unknown", "0\n", "1200000\n", "0\n", std::nullopt, 1200, 1200000000, 1200, 0, 0},
      {"an unreadable maximum is unknown", "n/a\n", "1300000\n", std::nullopt, std::nullopt, 1300, 1300000000, 1300,
       0, 0},
      {"no cpufreq: the first processor's cpu MHz", std::nullopt, std::nullopt, std::nullopt,
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM)\ncpu MHz\t\t: 1795.497\n"
       "cache size\t: 512 KB\n\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n",
       1795, 1795497000, 1795, 0, 0},
      {"cpu MHz rounded half up", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 2099.5\n", 2100, 2099500000, 2100,
       0, 0},
      {"cpu MHz that is not a number", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : fast\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz of zero", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 0.000\n", std::nullopt, std::nullopt, 0,
       0, 0},
      {"cpu MHz without a colon", std::nullopt, std::nullopt, std::nullopt, "cpu MHz 1800\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"16-bit speeds clamped", "40000000\n", "32767400\n", "32766400\n", std::nullopt, 40000, kMax32, 32767, 32766,
       32767},
      {"hertz beyond 64 bits saturate", "18446744073709552\n", std::nullopt, std::nullopt, std::nullopt, kMax32,
       kMax32, 0, 0, 32767},
      {"cpu MHz beyond 64 bits of hertz saturates", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 1e300\n",
       kMax32, kMax32, 32767, 0, 0},
      {"megahertz clamped", "3000000000000\n", std::nullopt, std::nullopt, std::nullopt, kMax32, kMax32, 0, 0, 32767},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.maximum) tree.file(cpufreq + "cpuinfo_max_freq", *c.maximum);
    if (c.current) tree.file(cpufreq + "scaling_cur_freq", *c.current);
    if (c.minimum) tree.file(cpufreq + "cpuinfo_min_freq", *c.minimum);
    if (c.cpuinfo) tree.file("/proc/cpuinfo", *c.cpuinfo);
    LinuxMachine m(tree.root());
    for (auto [selector, expected] : {std::pair{FourCC("mclk"), c.mclk}, std::pair{FourCC("pclk"), c.pclk}}) {
      int32_t response = -12345;
      int16_t result = m.gestalt(selector, &response);
      if (expected) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(response, *expected);
      } else {
        EXPECT_EQ(result, gestaltUndefSelectorErr);
        EXPECT_EQ(response, -12345);  // not written
      }
    }
    EXPECT_EQ(m.processorSpeed(ProcessorSpeedKind::Current), c.currentMHz);
    EXPECT_EQ(m.processorSpeed(ProcessorSpeedKind::Minimum), c.minimumMHz);
    EXPECT_EQ(m.processorSpeed(ProcessorSpeedKind::Maximum), c.maximumMHz);
    // No file gives a bus clock.
    int32_t bus = 0;
    EXPECT_EQ(m.gestalt(FourCC("bclm"), &bus), gestaltUndefSelectorErr);
    EXPECT_EQ(m.gestalt(FourCC("bclk"), &bus), gestaltUndefSelectorErr);
  }
}


}  // namespace
