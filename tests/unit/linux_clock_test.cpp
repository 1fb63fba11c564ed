// The processor's nominal clock as each cpufreq driver gives it, over trees of cpufreq folders:
// CPUSpeed and _CPUSpeedHz answer the nominal clock, _MaximumProcessorSpeed the highest.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/queries.h"
#include "machine/linux/linux_machine.h"
#include "unit/linux_tree.h"
#include "unit/support.h"

namespace {

using namespace linuxtree;
using kvx::platform::Architecture;

using LinuxClock = TreeQueryTest;

// One policy of two processors: its driver's files, and each processor's CPPC files.
struct Driver {
  const char* what;
  // Each pair is a file's name and its content. The loop below adds a newline to every content, so
  // the lists that end in " \n" get a second one and the parser meets trailing blanks as well.
  std::vector<std::pair<std::string, std::string>> policyFiles;  // below policy0
  // Absent means that no file is made, which differs from "0": that file exists and holds no
  // usable clock. The loop writes the value for both processors.
  std::optional<std::string> cppcNominalMHz;                     // cpu0's acpi_cppc/nominal_freq
  // In Hz, while the cpufreq files hold kHz and CPPC holds MHz: "2900000" and "4500" become 2900e6
  // and 4500e6.
  double cpuSpeed;
  // In MHz, from cpuinfo_max_freq: "4700000" kHz gives 4700.
  int32_t maximumMHz;
};

// The acpi-cpufreq rows rest on a gap of exactly 1000 kHz: 2901000 over 2900000 marks a turbo
// state, so the nominal clock is 2900e6 while the maximum stays 2901. With 3600000 over 2800000
// the top state itself is nominal. The cpufreq-dt row has the same 1000 kHz gap and still expects
// 1801e6, so the rule must depend on the driver's name.
TEST_F(LinuxClock, TheNominalClockWhereTheDriverGivesOneTheHighestAsMaximum) {
  const Driver cases[] = {
      {"intel_pstate: base_frequency beside the turbo maximum",
       {{"scaling_driver", "intel_pstate"},
        {"cpuinfo_max_freq", "4700000"},
        {"base_frequency", "2900000"},
        {"scaling_cur_freq", "3400000"}},
       std::nullopt,
       2900e6,
       4700},
      {"intel_pstate without hardware P-states (no base_frequency): the maximum",
       {{"scaling_driver", "intel_pstate"}, {"cpuinfo_max_freq", "3900000"}},
       std::nullopt,
       3900e6,
       3900},
      {"amd-pstate, boost on: CPPC's nominal frequency, in MHz",
       {{"scaling_driver", "amd-pstate-epp"}, {"cpuinfo_max_freq", "5881000"}, {"amd_pstate_max_freq", "5881000"}},
       "4500",
       4500e6,
       5881},
      {"amd-pstate, boost off: the same nominal clock",
       {{"scaling_driver", "amd-pstate-epp"}, {"cpuinfo_max_freq", "4500000"}},
       "4500",
       4500e6,
       4500},
      {"CPPC without a nominal frequency (0): the maximum",
       {{"scaling_driver", "cppc_cpufreq"}, {"cpuinfo_max_freq", "3000000"}},
       "0",
       3000e6,
       3000},
      {"acpi-cpufreq with turbo: the state below the turbo state 1 MHz above it",
       {{"scaling_driver", "acpi-cpufreq"},
        {"cpuinfo_max_freq", "2901000"},
        {"scaling_available_frequencies", "2901000 2900000 2500000 2000000 1600000 \n"}},
       std::nullopt,
       2900e6,
       2901},
      {"acpi-cpufreq without turbo: its highest state",
       {{"scaling_driver", "acpi-cpufreq"},
        {"cpuinfo_max_freq", "2900000"},
        {"scaling_available_frequencies", "2900000 2500000 2000000 1600000 \n"}},
       std::nullopt,
       2900e6,
       2900},
      {"acpi-cpufreq with AMD's boost (boost states not listed): its highest state",
       {{"scaling_driver", "acpi-cpufreq"},
        {"cpuinfo_max_freq", "3600000"},
        {"scaling_available_frequencies", "3600000 2800000 2200000 \n"}},
       std::nullopt,
       3600e6,
       3600},
      {"a state list that is not one: the maximum",
       {{"scaling_driver", "acpi-cpufreq"},
        {"cpuinfo_max_freq", "2901000"},
        {"scaling_available_frequencies", "2901000 fast 2900000\n"}},
       std::nullopt,
       2901e6,
       2901},
      {"another driver's list is not read so",
       {{"scaling_driver", "cpufreq-dt"},
        {"cpuinfo_max_freq", "1801000"},
        {"scaling_available_frequencies", "1801000 1800000\n"}},
       std::nullopt,
       1801e6,
       1801},
  };
  for (const Driver& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    const std::string policy = "/sys/devices/system/cpu/cpufreq/policy0";
    for (const auto& [file, content] : c.policyFiles) tree.file(policy + "/" + file, content + "\n");
    for (int cpu = 0; cpu < 2; ++cpu) {
      const std::string folder = "/sys/devices/system/cpu/cpu" + std::to_string(cpu);
      // The target is resolved from the processor's own folder, so one step up reaches cpu/ and
      // then cpufreq/policy0. Both processors share the one policy.
      tree.link(folder + "/cpufreq", "../cpufreq/policy0");
      if (c.cppcNominalMHz) tree.file(folder + "/acpi_cppc/nominal_freq", *c.cppcNominalMHz + "\n");
    }
    LinuxMachine m(tree.root(), Architecture::X86);
    // The queries take no machine argument and use the one set here. It is a local of this round,
    // so it must stay alive until another is set.
    kvx::platform::setMachine(&m);
    // Comparing doubles exactly works here, as whole numbers of this size have exact double
    // values.
    EXPECT_EQ(rbGetCPUSpeed(), c.cpuSpeed);
    EXPECT_EQ(_GetCPUSpeed(), c.cpuSpeed);
    EXPECT_EQ(_MaximumProcessorSpeed(), c.maximumMHz);
    // Put back before `m` and its tree go at the end of the round. The checks above are EXPECT and
    // not ASSERT, so a failed one does not leave the test before this line.
    kvx::platform::setMachine(&*fake);
  }
}

// A hybrid processor: the fastest policy's nominal clock, not cpu0's.
TEST_F(LinuxClock, AHybridProcessorsPerformanceCoresNominalClock) {
  Tree tree;
  // Policy 1 has the highest maximum, so its base must answer: 2600000 kHz gives 2600e6, where
  // reading cpu0 would give 1800e6. No scaling_driver is written, so base_frequency has to count
  // without a driver's name.
  const struct {
    int cpu;
    const char* maximum;
    const char* base;
  } policies[] = {{0, "3900000", "1800000"}, {1, "5000000", "2600000"}, {2, "3900000", "1800000"}};
  for (const auto& p : policies) {
    const std::string folder = "/sys/devices/system/cpu/cpufreq/policy" + std::to_string(p.cpu);
    tree.file(folder + "/cpuinfo_max_freq", std::string(p.maximum) + "\n");
    tree.file(folder + "/base_frequency", std::string(p.base) + "\n");
    tree.link("/sys/devices/system/cpu/cpu" + std::to_string(p.cpu) + "/cpufreq",
              "../cpufreq/policy" + std::to_string(p.cpu));
  }
  LinuxMachine m(tree.root(), Architecture::X86);
  kvx::platform::setMachine(&m);
  EXPECT_EQ(rbGetCPUSpeed(), 2600e6);
  EXPECT_EQ(_MaximumProcessorSpeed(), 5000);
  kvx::platform::setMachine(&*fake);
}

}  // namespace
