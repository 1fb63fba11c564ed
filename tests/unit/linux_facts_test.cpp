// The Linux machine's names, memory and processor facts over trees made by each test in a
// temporary folder, read through the Machine interface as the stand-in reads them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "System/sysctl.h"
#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "machine/linux/text.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;

// ---------------------------------------------------------------------------------------------
// Names

TEST(LinuxNames, ComputerNameFromMachineInfoElseHostname) {
  // Checks the order of the sources: the last PRETTY_HOSTNAME assignment in machine-info, if it is
  // not empty and is valid UTF-8, else the first hostname line that is neither blank nor a
  // comment, trimmed, else no name. A bad last assignment does not bring back an earlier good one:
  // Good followed by Bad\xff gives the static name.
  struct Case {
    const char* what;
    // For the two files nullopt means the file is not created, which is a different case from an
    // empty file. For the expected value it means no name at all.
    std::optional<std::string> machineInfo, hostname, expected;
  };
  // The zero-byte row passes its length because a plain literal would stop at the zero: 16
  // characters up to the equals sign, then a, the zero, b and the line end make 20.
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
      // Unquoting as systemd's environment-file reader does it.
      {"single quotes are literal", "PRETTY_HOSTNAME='a\\b \"c\" $d'\n", "x\n", "a\\b \"c\" $d"},
      {"double-quote escapes of \" \\ ` $", "PRETTY_HOSTNAME=\"\\\"q\\\" \\\\ \\` \\$5\"\n", "x\n", "\"q\" \\ ` $5"},
      {"other escapes in double quotes keep the backslash", "PRETTY_HOSTNAME=\"a\\nb \\'c\"\n", "x\n", "a\\nb \\'c"},
      {"line continuation in double quotes", "PRETTY_HOSTNAME=\"Two \\\nLines\"\n", "x\n", "Two Lines"},
      {"a line end inside double quotes is kept", "PRETTY_HOSTNAME=\"Two\nLines\"\n", "x\n", "Two\nLines"},
      {"outside quotes a backslash takes the next character", "PRETTY_HOSTNAME=My\\ Box\\#1\\\\\n", "x\n",
       "My Box#1\\"},
      {"line continuation outside quotes", "PRETTY_HOSTNAME=Long\\\nName\n", "x\n", "LongName"},
      {"trailing blanks outside quotes dropped", "PRETTY_HOSTNAME=Desk  One \t \n", "x\n", "Desk  One"},
      {"an escaped trailing blank stays", "PRETTY_HOSTNAME=Desk\\ \n", "x\n", "Desk "},
      {"a quote after the start is literal", "PRETTY_HOSTNAME=Kim\"s 'Box'\n", "x\n", "Kim\"s 'Box'"},
      {"quoted pieces join", "PRETTY_HOSTNAME=\"Kim's\" 'Box'\n", "x\n", "Kim'sBox"},
      {"blanks around the equals sign", "  PRETTY_HOSTNAME \t=  Spaced\n", "x\n", "Spaced"},
      {"comments with # and ;", "# PRETTY_HOSTNAME=Hash\n; PRETTY_HOSTNAME=Semi\nPRETTY_HOSTNAME=Real\n", "x\n",
       "Real"},
      {"only commented out", "#PRETTY_HOSTNAME=Hash\n  ;PRETTY_HOSTNAME=Semi\n", "buildbox\n", "buildbox"},
      {"a comment ends at its line end", "# note \\\nPRETTY_HOSTNAME=After\n", "x\n", "After"},
      {"a line without an equals sign is ignored", "JUNK\nPRETTY_HOSTNAME=Ok\n", "x\n", "Ok"},
      {"the last assignment counts", "PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "x\n", "Second"},
      {"carriage-return line ends", "PRETTY_HOSTNAME=Win\r\nICON_NAME=pc\r\n", "x\n", "Win"},
      {"an unterminated quote runs to the end", "PRETTY_HOSTNAME=\"Open", "x\n", "Open"},
      {"four-byte UTF-8", "PRETTY_HOSTNAME=\"\xf0\x9f\x96\xa5 Desk\"\n", "x\n", "\xf0\x9f\x96\xa5 Desk"},
      // A pretty name that is not UTF-8 is absent: the static host name answers.
      {"Latin-1 pretty name", "PRETTY_HOSTNAME=Caf\xe9\n", "cafe\n", "cafe"},
      {"overlong form",
       "PRETTY_HOSTNAME=a\xc0\xaf"
       "b\n",
       "fallback\n", "fallback"},
      {"surrogate", "PRETTY_HOSTNAME=\xed\xa0\x80\n", "fallback\n", "fallback"},
      {"beyond U+10FFFF", "PRETTY_HOSTNAME=\xf4\x90\x80\x80\n", "fallback\n", "fallback"},
      {"cut-off sequence", "PRETTY_HOSTNAME=\"ab\xe2\x82\"\n", "fallback\n", "fallback"},
      {"stray continuation byte", "PRETTY_HOSTNAME=\x80\n", "fallback\n", "fallback"},
      {"a zero byte", std::string("PRETTY_HOSTNAME=a\0b\n", 20), "fallback\n", "fallback"},
      {"the last assignment not UTF-8", "PRETTY_HOSTNAME=Good\nPRETTY_HOSTNAME=Bad\xff\n", "fallback\n", "fallback"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    if (c.machineInfo) tree.file("/etc/machine-info", *c.machineInfo);
    if (c.hostname) tree.file("/etc/hostname", *c.hostname);
    // A new machine for each row, so that nothing read for one row can answer for the next.
    EXPECT_EQ(LinuxMachine(tree.root()).machineName(), c.expected);
  }
}

// ---------------------------------------------------------------------------------------------
// Memory

TEST(LinuxMemory, FreePagesFromTheKernelsFreePageCounter) {
  // sysinfo's free RAM is the counter /proc/meminfo shows as MemFree; it moves while the test
  // runs, so the record is compared with samples taken around it.
  LinuxMachine m;
  // Fatal, since the page size is dereferenced next and then used as a divisor.
  ASSERT_EQ(m.pageSize(), static_cast<uint32_t>(::sysconf(_SC_PAGESIZE)));
  uint32_t page = *m.pageSize();
  // The kernel gives freeram in units of mem_unit bytes, so it is multiplied out to bytes before
  // the division into pages. A unit of 0 is taken as 1, as the product would otherwise be 0.
  auto sample = [&] {
    struct sysinfo info {};
    EXPECT_EQ(::sysinfo(&info), 0);
    return static_cast<uint64_t>(info.freeram) * (info.mem_unit ? info.mem_unit : 1) / page;
  };
  uint64_t before = sample();
  std::optional<uint64_t> free = m.freePages();
  uint64_t after = sample();
  ASSERT_TRUE(free);
  // 67108864 bytes, which is 16384 pages of 4096 bytes.
  uint64_t slack = (64u << 20) / page;  // 64 MiB of churn by other processes
  // The slack is added on the left rather than taken from the right: the values are unsigned, and
  // a subtraction could wrap round to a huge number when little memory is free.
  EXPECT_GE(*free + slack, std::min(before, after));
  EXPECT_LE(*free, std::max(before, after) + slack);
  EXPECT_GT(*free, 0u);

  // The machine's tree plays no part: the counter is the kernel's.
  Tree tree;
  // The planted figure is 4096 bytes, a single page where pages have that size. A count above it
  // shows that the answer did not come from this file.
  tree.file("/proc/meminfo", "MemFree: 4 kB\n");
  LinuxMachine rooted(tree.root());
  ASSERT_TRUE(rooted.freePages());
  EXPECT_GT(*rooted.freePages(), 4096u / page);
}

// ---------------------------------------------------------------------------------------------
// Processor clock

TEST(LinuxProcessor, ClockFromCpufreqElseCpuinfo) {
  // 2147483647, the most a 32-bit answer can hold. As hertz that is just under 2.1475 GHz, so
  // faster clocks are expected to stop at this value.
  constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
  const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  struct Case {
    const char* what;
    // The first three hold kHz as cpufreq writes them, the last the text of /proc/cpuinfo. A
    // nullopt leaves that file out of the tree.
    std::optional<std::string> maximum, current, minimum, cpuinfo;
    // mclk is in megahertz and pclk in hertz. A nullopt means that the selector is undefined, so
    // an unknown clock is reported as an error and not as 0.
    std::optional<int32_t> mclk, pclk;
    // Here 0 does stand for an unknown speed, and larger values stop at 32767, the most 16 bits
    // can hold.
    int16_t currentMHz, minimumMHz, maximumMHz;
  };
  // The clock is taken from the cpufreq maximum, else the scaling clock, else the first cpu MHz in
  // cpuinfo. 1999500 kHz gives 1999500000 Hz exactly and 1999.5 MHz, rounded up to 2000. 2400000
  // kHz keeps its 2400 MHz, but its hertz are past 32 bits and are clamped. 18446744073709552 kHz
  // times 1000 is just past the largest 64-bit number, so a product that wrapped would come out
  // tiny; the row expects the clamp instead.
  const Case cases[] = {
      {"nominal clock is the hardware maximum; hertz clamped above 2.147 GHz", "2400000\n", "1800000\n", "800000\n",
       "cpu MHz\t\t: 1234.000\n", 2400, kMax32, 1800, 800, 2400},
      {"below 2.147 GHz hertz are exact; megahertz rounded half up", "1999500\n", "1000400\n", "499500\n", std::nullopt,
       2000, 1999500000, 1000, 500, 2000},
      {"just below the hertz clamp", "2147483\n", std::nullopt, std::nullopt, std::nullopt, 2147, 2147483000, 0, 0,
       2147},
      {"no maximum: the scaling clock", std::nullopt, "1500000\n", std::nullopt, "cpu MHz : 999.0\n", 1500, 1500000000,
       1500, 0, 0},
      {"a zero maximum is unknown", "0\n", "1200000\n", "0\n", std::nullopt, 1200, 1200000000, 1200, 0, 0},
      {"an unreadable maximum is unknown", "n/a\n", "1300000\n", std::nullopt, std::nullopt, 1300, 1300000000, 1300, 0,
       0},
      {"no cpufreq: the first processor's cpu MHz", std::nullopt, std::nullopt, std::nullopt,
       "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM)\ncpu MHz\t\t: 1795.497\n"
       "cache size\t: 512 KB\n\nprocessor\t: 1\ncpu MHz\t\t: 3000.000\n",
       1795, 1795497000, 1795, 0, 0},
      {"cpu MHz rounded half up", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 2099.5\n", 2100, 2099500000,
       2100, 0, 0},
      {"cpu MHz that is not a number", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : fast\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz of zero", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 0.000\n", std::nullopt, std::nullopt, 0,
       0, 0},
      {"cpu MHz without a colon", std::nullopt, std::nullopt, std::nullopt, "cpu MHz 1800\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"16-bit speeds clamped", "40000000\n", "32767400\n", "32766400\n", std::nullopt, 40000, kMax32, 32767, 32766,
       32767},
      {"hertz beyond 64 bits saturate", "18446744073709552\n", std::nullopt, std::nullopt, std::nullopt, kMax32, kMax32,
       0, 0, 32767},
      {"cpu MHz beyond 64 bits of hertz saturates", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 1e300\n",
       kMax32, kMax32, 32767, 0, 0},
      {"megahertz clamped", "3000000000000\n", std::nullopt, std::nullopt, std::nullopt, kMax32, kMax32, 0, 0, 32767},
      {"nothing known", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0},
      // A cpufreq figure that is negative, not a whole number, or followed by other text is absent.
      {"a negative maximum is absent", "-1\n", "1100000\n", "-1\n", std::nullopt, 1100, 1100000000, 1100, 0, 0},
      {"a signed maximum is absent", "+2400000\n", "1100000\n", std::nullopt, std::nullopt, 1100, 1100000000, 1100, 0,
       0},
      {"trailing text after the maximum", "2400000kHz\n", std::nullopt, std::nullopt, "cpu MHz : 1000.0\n", 1000,
       1000000000, 1000, 0, 0},
      {"a fraction is not a kHz figure", "2400000.5\n", std::nullopt, "800000.0\n", std::nullopt, std::nullopt,
       std::nullopt, 0, 0, 0},
      {"hexadecimal is not a kHz figure", "0x249F00\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       std::nullopt, 0, 0, 0},
      {"blanks around a figure are fine", "  2000000 \n", " 1000000\t\n", std::nullopt, std::nullopt, 2000, 2000000000,
       1000, 0, 2000},
      {"a negative current clock falls to cpuinfo", std::nullopt, "-1\n", std::nullopt, "cpu MHz : 1500.0\n", 1500,
       1500000000, 1500, 0, 0},
      {"kHz beyond 64 bits saturate", "99999999999999999999999\n", std::nullopt, std::nullopt, std::nullopt, kMax32,
       kMax32, 0, 0, 32767},
      // A cpuinfo figure that is negative, not a number, or not finite is absent.
      {"negative cpu MHz", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : -1800.0\n", std::nullopt, std::nullopt,
       0, 0, 0},
      {"cpu MHz nan", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : nan\n", std::nullopt, std::nullopt, 0, 0, 0},
      {"cpu MHz inf", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : inf\n", std::nullopt, std::nullopt, 0, 0, 0},
      {"cpu MHz beyond a double", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 1e400\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz with trailing text", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 1800.0 MHz\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz with a decimal comma", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 1800,5\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz in hexadecimal", std::nullopt, std::nullopt, std::nullopt, "cpu MHz : 0x700\n", std::nullopt,
       std::nullopt, 0, 0, 0},
      {"cpu MHz with blanks around", std::nullopt, std::nullopt, std::nullopt, "cpu MHz\t\t:  1800.25 \t\n", 1800,
       1800250000, 1800, 0, 0},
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
      // A value that no row expects, so an answer that was left alone can be told from one written
      // as 0.
      int32_t response = -12345;
      int16_t result = gestaltOf(m, selector, &response);
      if (expected) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(response, *expected);
      } else {
        EXPECT_EQ(result, gestaltUndefSelectorErr);
        EXPECT_EQ(response, -12345);  // not written
      }
    }
    // The current speed falls back from the scaling clock to cpu MHz. The minimum and maximum have
    // no such fallback: rows with only cpuinfo expect 0 for both.
    EXPECT_EQ(speedOf(m, ProcessorSpeedKind::Current), c.currentMHz);
    EXPECT_EQ(speedOf(m, ProcessorSpeedKind::Minimum), c.minimumMHz);
    EXPECT_EQ(speedOf(m, ProcessorSpeedKind::Maximum), c.maximumMHz);
    // No file gives a bus clock.
    int32_t bus = 0;
    EXPECT_EQ(gestaltOf(m, FourCC("bclm"), &bus), gestaltUndefSelectorErr);
    EXPECT_EQ(gestaltOf(m, FourCC("bclk"), &bus), gestaltUndefSelectorErr);
  }
}

// ---------------------------------------------------------------------------------------------
// Processor count and brand leaves

TEST(LinuxProcessor, CpuListsCountTheirProcessors) {
  using kvx::platform::sysfacts::cpuListCount;
  // Both ends of a range count, so "0-3,5" is 4 + 1 = 5 and "0,2,4-7" is 1 + 1 + 4 = 6. One bad
  // piece voids the whole list instead of being skipped, and an empty list is no answer rather
  // than 0. The line end is optional. 4294967296 is 2 to the power 32, one past what 32 bits hold.
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"0-3,5\n", 5},
      {"0\n", 1},
      {"0-14\n", 15},
      {"0,2,4-7\n", 6},
      {"1-1\n", 1},
      {"0-4095", 4096},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"3-1\n", std::nullopt},
      {"0-\n", std::nullopt},
      {"-3\n", std::nullopt},
      {"0,,1\n", std::nullopt},
      {"0,\n", std::nullopt},
      {"a-b\n", std::nullopt},
      {"0 - 3\n", std::nullopt},
      {"0-3 junk\n", std::nullopt},
      {"+1\n", std::nullopt},
      {"0-4294967296\n", std::nullopt},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(cpuListCount(text), count) << '"' << text << '"';
}

// Follows the count through its two sources, the kernel's list of online processors and sysconf.
// The list has to be looked for at each call, so that neither its content nor its absence is
// remembered by the machine.
TEST(LinuxProcessor, OnlineCountReadAtEachCallElseSysconf) {
  const uint32_t glibc = static_cast<uint32_t>(::sysconf(_SC_NPROCESSORS_ONLN));
  LinuxMachine real;
  EXPECT_EQ(real.processorCount(), glibc) << "the count glibc reads";
  int ncpuName[2] = {CTL_HW, HW_NCPU};
  int32_t ncpu = 0;
  // sysctl reads this as the size of the buffer before it writes the result's size back, so it has
  // to be set before the call.
  size_t size = sizeof ncpu;
  {
    // Puts the machine in place for the C call below; the block limits how long it stays there.
    Installed on(real);
    ASSERT_EQ(sysctl(ncpuName, 2, &ncpu, &size, nullptr, 0), 0);
  }
  EXPECT_EQ(static_cast<uint32_t>(ncpu), glibc);

  const std::string online = "/sys/devices/system/cpu/online";
  Tree tree;
  tree.file(online, "0-3,5\n");
  LinuxMachine m(tree.root());
  EXPECT_EQ(m.processorCount(), 5u);
  // The list is read afresh at every call: a processor taken off line is seen.
  tree.file(online, "0-3\n");
  EXPECT_EQ(m.processorCount(), 4u);
  tree.file(online, "garbage\n");
  EXPECT_EQ(m.processorCount(), glibc) << "an unreadable list falls back to sysconf";

  Tree none;
  // Asked once before the list exists and once after, so a missing list must not be remembered as
  // missing for good.
  LinuxMachine later(none.root());
  EXPECT_EQ(later.processorCount(), glibc) << "no list: sysconf";
  none.file(online, "0-1\n");
  EXPECT_EQ(later.processorCount(), 2u) << "a list that was missing is read once it is there";

  // No descriptor outlives a call: a host that closes every descriptor it did not open itself
  // (as a daemon does) and reuses the numbers is never read from, nor closed, by us.
  auto openDescriptors = [] {
    size_t n = 0;
    // The iterator holds a descriptor of its own on this folder while it runs and counts it. That
    // adds the same one to both counts, so comparing them still works.
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  // This tree's list reads "garbage" by now, so this machine takes the fallback, while the next
  // one reads the system's real list. Both paths are covered by the descriptor count.
  LinuxMachine alive(tree.root());
  LinuxMachine running;
  // Taken after both machines are made, so the comparison covers what the calls leave open.
  size_t before = openDescriptors();
  EXPECT_EQ(alive.processorCount(), glibc);
  EXPECT_EQ(running.processorCount(), glibc);
  EXPECT_EQ(openDescriptors(), before);

  // From many threads at once.
  Tree shared;
  shared.file(online, "0-7\n");
  LinuxMachine fresh(shared.root());
  // One slot for each thread. The vector is not resized while they run and no two threads write to
  // the same element, so no lock is needed around it.
  std::vector<uint32_t> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      // A missing count becomes 0, which the check after the join tells apart from 8.
      for (int round = 0; round < 100; ++round) seen[i] = fresh.processorCount().value_or(0);
    });
  // The results may be read only after each thread has ended.
  for (std::thread& t : threads) t.join();
  for (uint32_t n : seen) EXPECT_EQ(n, 8u);
}

// The descriptors open on a file (as this process's /proc/self/fd shows them).
std::vector<int> descriptorsOn(const fs::path& file) {
  // Compares the path behind each descriptor with the one given. The kernel shows the path with
  // its links resolved, so the caller has to pass a canonical path or nothing will match.
  std::vector<int> fds;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    // The error is collected instead of thrown, so an entry that is gone by the time it is read is
    // passed over. Sockets and pipes show a name such as socket:[123], which does not equal a
    // file's path.
    fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError && target == file) fds.push_back(std::stoi(entry.path().filename().string()));
  }
  return fds;
}

TEST(LinuxProcessor, NoDescriptorOutlivesTheCallAndTheHostsAreLeftAlone) {
  // A daemonizing host closes every descriptor and opens its own on the freed numbers: a regular
  // file that looks like a processor list, a socket, a pipe. The count keeps no descriptor of its
  // own between calls, so none of the host's is read or closed, and the count stays the machine's.
  const std::string online = "/sys/devices/system/cpu/online";
  struct Case {
    const char* what;
    std::function<int(int&)> open;  // the host's descriptor (and its other end, if any)
  };
  Tree hostFiles;
  // Looks like a valid list of 4 processors, while the machine's own list gives 8. Had the count
  // been read from the host's descriptor, the number would show it.
  hostFiles.file("/list", "0-3\n");
  // Each function returns -1 on failure, which the ASSERT_GE below turns into a test failure. The
  // first one refers to hostFiles, which therefore has to outlive the table.
  const Case cases[] = {
      {"a regular file", [&](int&) { return ::open(hostFiles.at("/list").c_str(), O_RDONLY); }},
      {"a socket",
       [](int& other) {
         // Nothing is sent on the pair. A read from it by mistake would wait while the other end
         // is open, so it could not pass unnoticed.
         int pair[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
         other = pair[1];
         return pair[0];
       }},
      {"a pipe",
       [](int& other) {
         int ends[2];
         if (::pipe(ends) != 0) return -1;
         // The write end goes back to the caller, who keeps it open through the checks and closes
         // it at the end.
         other = ends[1];
         return ends[0];
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    tree.file(online, "0-7\n");
    struct stat hostFile {};
    // -1 for the second end means there is none, as with the regular file.
    int number = -1, other = -1;
    {
      LinuxMachine m(tree.root());
      // This first call makes the machine open and close its list, so the number it used is free
      // again before the host opens its own file.
      ASSERT_EQ(m.processorCount(), 8u);
      // The tree's path is made canonical to match the form that /proc/self/fd shows.
      EXPECT_TRUE(descriptorsOn(fs::canonical(tree.at(online))).empty()) << "a descriptor outlived the call";
      // The host's file on the lowest free number, the one the next open takes.
      number = c.open(other);
      ASSERT_GE(number, 0);
      // Remembers which file is behind the number, for the comparison made once the machine is
      // gone.
      ASSERT_EQ(::fstat(number, &hostFile), 0);
      EXPECT_EQ(m.processorCount(), 8u) << "the machine's count, not the host's file";
      EXPECT_EQ(m.processorCount(), 8u);
      // Only the regular file has a position to ask for; lseek fails on sockets and pipes. A read
      // through this descriptor would have moved the position away from 0.
      if (S_ISREG(hostFile.st_mode)) {
        EXPECT_EQ(::lseek(number, 0, SEEK_CUR), 0) << "the host's file was read";
      }
    }
    // The machine is gone: the host's descriptor is still open on its file.
    struct stat after {};
    ASSERT_EQ(::fstat(number, &after), 0) << "the host's descriptor was closed";
    // An open number is not enough, as it could have been closed and taken by another file. The
    // inode shows that it is still the host's.
    EXPECT_EQ(after.st_ino, hostFile.st_ino);
    ::close(number);
    if (other >= 0) ::close(other);
  }
}

// The brand leaves may be asked for by many threads at once on a machine that has not read them
// yet, and each thread has to get the same complete registers as a separate machine asked from one
// thread.
TEST(LinuxProcessor, BrandLeavesKeptOtherLeavesAskedAfresh) {
  LinuxMachine reference;
  std::vector<kvx::platform::CpuidRegisters> expected;
  // 0x80000000 gives the highest extended leaf, and the three leaves from 0x80000002 hold the
  // brand text, 16 bytes each and 48 in total.
  for (uint32_t leaf : {0x80000000u, 0x80000002u, 0x80000003u, 0x80000004u})
    expected.push_back(reference.cpuid(leaf, 0));
  // A fresh machine asked from many threads at once gives each thread the same brand leaves.
  LinuxMachine fresh;
  // Each thread appends to its own inner vector, so the threads share the machine but not their
  // results.
  std::vector<std::vector<kvx::platform::CpuidRegisters>> seen(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      for (uint32_t leaf : {0x80000000u, 0x80000002u, 0x80000003u, 0x80000004u})
        seen[i].push_back(fresh.cpuid(leaf, 0));
    });
  for (std::thread& t : threads) t.join();
  // The threads asked for the leaves in the same order as the reference did, so position k is the
  // same leaf in both.
  for (const auto& leaves : seen)
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(leaves[k].eax, expected[k].eax);
      EXPECT_EQ(leaves[k].ebx, expected[k].ebx);
      EXPECT_EQ(leaves[k].ecx, expected[k].ecx);
      EXPECT_EQ(leaves[k].edx, expected[k].edx);
    }
#if defined(__i386__) || defined(__x86_64__)
  // Leaf 0 is still executed: its vendor text is the processor's.
  kvx::platform::CpuidRegisters basic = fresh.cpuid(0, 0);
  // The vendor text of leaf 0 lies in these three registers. All of them zero would mean that the
  // leaf gave no text.
  EXPECT_NE(basic.ebx | basic.ecx | basic.edx, 0u);
#endif
}

// ---------------------------------------------------------------------------------------------
// Hostile files: each file these facts read, made a FIFO, a link to /dev/zero or a file one byte
// over its bound, reads as unreadable; run in a child so that a hang fails.

TEST(LinuxFiles, HostileFilesReadAsUnreadable) {
  namespace bounds = kvx::platform::bounds;
  const std::string cpufreq = "/sys/devices/system/cpu/cpu0/cpufreq/";
  struct Case {
    // One file to spoil, the fact that depends on it, and the two answers expected. The hostile
    // answer is what remains without the file: the next source, an unknown value, or no display.
    const char* file;
    std::string content;  // a good content, that the over-bound variant pads
    size_t bound;         // 0: read as a head, so there is no over-bound variant
    char pad;             // what fills a file up to its bound without changing its meaning
    std::function<std::string(LinuxMachine&)> observe;
    std::string good, hostile;  // what `observe` gives for the good and the hostile file
  };
  auto name = [](LinuxMachine& m) { return opt(m.machineName()); };
  // Current speed, then maximum, in MHz. Both are shown so that a row also proves that spoiling
  // one file leaves the other figure as it was.
  auto speeds = [](LinuxMachine& m) {
    return std::to_string(speedOf(m, ProcessorSpeedKind::Current)) + "/" +
           std::to_string(speedOf(m, ProcessorSpeedKind::Maximum));
  };
  auto count = [](LinuxMachine& m) { return std::to_string(m.processorCount().value_or(0)); };
  // Gives "none" when the selector is undefined, so that a missing clock does not look like a
  // number.
  auto clock = [](LinuxMachine& m) {
    SInt32 mhz = 0;
    return gestaltOf(m, FourCC("mclk"), &mhz) == noErr ? std::to_string(mhz) : std::string("none");
  };
  // Lists each display with its framebuffer's properties. A spoiled status file makes the display
  // itself go, while a spoiled memory file leaves the display and drops only the memory property.
  auto shown = [](LinuxMachine& m) {
    std::string out;
    for (const Display& d : m.displays()) {
      out += "display";
      for (const auto& [key, value] : d.framebuffer.properties) out += " " + key + "=" + std::to_string(value.integer);
    }
    return out;
  };
  // What the processor count falls back to when the list of online processors cannot be read.
  const std::string glibc = std::to_string(::sysconf(_SC_NPROCESSORS_ONLN));
  // base_frequency and nominal_freq come before the maximum for the clock: when good they give
  // 2000 and 2100, and when spoiled the clock falls back to the 2400 of cpuinfo_max_freq.
  // nominal_freq is in MHz and the cpufreq files are in kHz, so 2100 and 2000000 are figures of
  // the same order.
  const Case cases[] = {
      {"/etc/machine-info", "PRETTY_HOSTNAME=Pretty\n", bounds::kConfiguration, ' ', name, "\"Pretty\"", "\"static\""},
      {"/etc/hostname", "static\n", bounds::kConfiguration, ' ', name, "\"static\"", "(none)"},
      {"/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "2400000\n", bounds::kAttribute, '\0', speeds,
       "1800/2400", "1800/0"},
      {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", "1800000\n", bounds::kAttribute, '\0', speeds,
       "1800/2400", "0/2400"},
      {"/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "2000000\n", bounds::kAttribute, '\0', clock, "2000",
       "2400"},
      {"/sys/devices/system/cpu/cpu0/acpi_cppc/nominal_freq", "2100\n", bounds::kAttribute, '\0', clock, "2100",
       "2400"},
      {"/proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 1000.000\n", 0, '\0',
       [](LinuxMachine& m) { return std::to_string(speedOf(m, ProcessorSpeedKind::Current)); }, "1000", "0"},
      {"/sys/devices/system/cpu/online", "0-2,7\n", bounds::kAttribute, ' ', count, "4", glibc},
      {"/sys/class/drm/card0-DP-1/status", "connected\n", bounds::kAttribute, '\0', shown,
       "display IOFBMemorySize=4096", ""},
      {"/sys/class/drm/card0/device/mem_info_vram_total", "4096\n", bounds::kAttribute, '\0', shown,
       "display IOFBMemorySize=4096", "display"},
  };
  std::vector<Hostile> kinds = {Hostile::Fifo, Hostile::LinkToDevZero, Hostile::OneByteOverBound};
  for (const Case& c : cases) {
    // The empty optional stands for the run with a good file; the others are the ways to spoil it.
    for (std::optional<Hostile> kind :
         {std::optional<Hostile>(), std::optional(Hostile::Fifo), std::optional(Hostile::LinkToDevZero),
          std::optional(Hostile::OneByteOverBound)}) {
      if (kind == Hostile::OneByteOverBound && c.bound == 0) continue;
      SCOPED_TRACE(std::string(c.file) + ": " + (kind ? nameOf(*kind) : "a good file"));
      Tree tree;
      // The other files of the area, good ones.
      tree.file("/etc/machine-info", "PRETTY_HOSTNAME=Pretty\n");
      tree.file("/etc/hostname", "static\n");
      tree.file(cpufreq + "cpuinfo_max_freq", "2400000\n");
      tree.file(cpufreq + "scaling_cur_freq", "1800000\n");
      tree.file("/sys/devices/system/cpu/online", "0-2,7\n");
      tree.file("/sys/class/drm/card0-DP-1/status", "connected\n");
      tree.folder("/sys/class/drm/card0/device");
      tree.file("/sys/class/drm/card0/device/mem_info_vram_total", "4096\n");
      // The cpufreq folder goes, because its scaling clock of 1800 would answer before cpuinfo is
      // looked at. The good content is written here since this row has no bound and so gets no
      // padded file below.
      if (std::string_view(c.file) == "/proc/cpuinfo") {
        fs::remove_all(tree.at("/sys/devices/system/cpu/cpu0/cpufreq"));
        tree.file(c.file, c.content);
      }
      // The pretty name would answer first and hide what happens to the hostname.
      if (std::string_view(c.file) == "/etc/hostname") fs::remove(tree.at("/etc/machine-info"));
      if (kind) {
        // A FIFO or a link cannot be made under a name already in use. For rows whose file is not
        // among the good ones, such as base_frequency, fs::remove finds nothing and returns false.
        fs::remove(tree.at(c.file));
        plant(tree, c.file, *kind, c.content, c.bound, c.pad);
      } else if (c.bound) {
        // Together with the variant one byte longer, this places the limit exactly: a file of
        // bound bytes is accepted and one of bound + 1 is not.
        tree.file(c.file, padTo(c.content, c.bound, c.pad));  // exactly at the bound: still read
      }
      // The machine is made and asked inside the child. Opening a FIFO that has no writer can
      // block for good, and there it blocks the child and not the test run.
      std::optional<std::string> seen = inChild(20, [&] {
        LinuxMachine m(tree.root());
        return c.observe(m);
      });
      ASSERT_TRUE(seen) << "the read hung or failed";
      EXPECT_EQ(*seen, kind ? c.hostile : c.good);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Displays on two cards

void output(const Tree& tree, const std::string& name, const std::string& connector) {
  tree.file("/sys/class/drm/" + name + "/status", "connected\n");
  // The number is only unique within a card, as the test below gives both cards the same ones.
  tree.file("/sys/class/drm/" + name + "/connector_id", connector + "\n");
}

// Connector numbers 31 to 38 occur on both cards, so they cannot serve as identifiers by
// themselves. The test asks for identifiers that differ across the sixteen outputs and do not
// change when one output goes away and comes back.
TEST(LinuxDisplays, IdentifiersUniqueAcrossCardsAndStableBetweenScans) {
  Tree tree;
  tree.folder("/sys/class/drm/card0/device");
  tree.folder("/sys/class/drm/card1/device");
  tree.file("/sys/class/drm/card0/device/mem_info_vram_total", "1073741824\n");
  // 8589934592 is twice 2 to the power 32, so a size cut to 32 bits would come out as 0.
  tree.file("/sys/class/drm/card1/device/mem_info_vram_total", "8589934592\n");
  // Sixteen outputs; the two cards number their connectors alike.
  for (int card = 0; card < 2; ++card)
    for (int i = 1; i <= 8; ++i)
      output(tree, "card" + std::to_string(card) + "-DP-" + std::to_string(i), std::to_string(30 + i));

  LinuxMachine m(tree.root());
  std::vector<Display> first = m.displays();
  ASSERT_EQ(first.size(), 16u);
  std::map<uint32_t, std::string> ids;
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i].id, 0u);
    // emplace reports false in second when the key is already there, which is how a repeated
    // identifier is found.
    EXPECT_TRUE(ids.emplace(first[i].id, std::to_string(i)).second) << "identifier " << first[i].id << " repeats";
    const Value* memory = property(first[i].framebuffer, "IOFBMemorySize");
    ASSERT_NE(memory, nullptr);
    // The displays come card by card: the first eight belong to card0 with 1 GiB and the rest to
    // card1 with 8 GiB.
    EXPECT_EQ(memory->integer, i < 8 ? 1073741824 : 8589934592) << "display " << i << " shows its own card's memory";
  }
  // An output unplugged and plugged again keeps its identifier; the others keep theirs.
  tree.file("/sys/class/drm/card0-DP-3/status", "disconnected\n");
  // The same machine is asked again, so the change in the status file has to be seen by a new
  // scan.
  std::vector<Display> second = m.displays();
  ASSERT_EQ(second.size(), 15u);
  tree.file("/sys/class/drm/card0-DP-3/status", "connected\n");
  std::vector<Display> third = m.displays();
  ASSERT_EQ(third.size(), 16u);
  // Compares by position, so the output that came back has to return to its old place in the list
  // as well as to its old identifier.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(third[i].id, first[i].id);

  // Through the query: the last display's memory is the second card's.
  kvx::platform::ScopedFakeMachine restore;
  // restore was declared after m, so at the end of the test it is destroyed first, while m still
  // exists.
  kvx::platform::setMachine(&m);
  EXPECT_EQ(MacVRAMSizeKVX(), 8589934592);
}

}  // namespace
