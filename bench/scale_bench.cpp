// How the queries' cost grows with the machine, over machines of fixture trees: HardDiscSerial,
// MachineID and GetMACAddressKVX with 1, 10 and 100 disks and with 1, 10 and 100 physical and as
// many virtual network interfaces; MacVRAMSize and the imaging test with 1, 4 and 16 connected
// displays on two cards; the processor count and clock with 1, 16 and 256 processors. Compare
// the rows of one query: a cost that grows no faster than the size is linear or better. And
// MACAddress from the running machine's netlink dump with up to 20,000 interfaces.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "host/host_strings.h"
#include "host/queries.h"
#include "hostemu/hostemu.h"
#include "machine/linux/linux_machine.h"
#include "machine/machine.h"
#include "tests/unit/private_network.h"

namespace {

namespace fs = std::filesystem;

class Tree {
 public:
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "kvx-scale-XXXXXX").string();
    if (::mkdtemp(pattern.data())) root_ = pattern;
  }
  ~Tree() {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  const std::string& root() const { return root_; }
  void file(const std::string& absolute, const std::string& content) const {
    fs::create_directories(fs::path(root_ + absolute).parent_path());
    std::ofstream(root_ + absolute) << content;
  }
  void link(const std::string& absolute, const std::string& target) const {
    fs::create_directories(fs::path(root_ + absolute).parent_path());
    std::error_code ec;
    fs::create_directory_symlink(target, root_ + absolute, ec);
  }

 private:
  std::string root_;
};

std::string diskName(int i) { return "sd" + std::string(1, char('a' + i / 26 % 26)) + char('a' + i % 26); }

// `n` physical disks and `n` loop devices; the root file system on the last disk by name. With
// `serials`, every disk reports one; without, none does and a look-up reads every disk.
std::unique_ptr<Tree> disks(int n, bool serials) {
  auto t = std::make_unique<Tree>();
  for (int i = 0; i < n; ++i) {
    std::string name = diskName(i), dev = "8:" + std::to_string(16 * i);
    std::string dir = "/sys/devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name;
    t->file(dir + "/dev", dev + "\n");
    t->file(dir + "/removable", "0\n");
    t->file(dir + "/diskseq", std::to_string(i + 1) + "\n");
    if (serials) t->file("/run/udev/data/b" + dev, "E:ID_SERIAL_SHORT=SERIAL" + std::to_string(i) + "\n");
    t->link(dir + "/device", "../../../host" + std::to_string(i));
    t->link("/sys/block/" + name, "../devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name);
    t->link("/sys/dev/block/" + dev,
            "../../devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name);
    std::string loop = "loop" + std::to_string(i);
    t->file("/sys/devices/virtual/block/" + loop + "/dev", "7:" + std::to_string(i) + "\n");
    t->link("/sys/block/" + loop, "../devices/virtual/block/" + loop);
  }
  t->file("/proc/self/mountinfo", "28 1 8:" + std::to_string(16 * (n - 1)) + " / / rw - ext4 /dev/root rw\n");
  return t;
}

// `n` physical Ethernet interfaces (the last wireless, so the rule must ask) and `n` virtual ones.
std::unique_ptr<Tree> interfaces(int n) {
  auto t = std::make_unique<Tree>();
  for (int i = 0; i < n; ++i) {
    std::string name = "eth" + std::to_string(i), dir = "/sys/class/net/" + name;
    char address[32];
    std::snprintf(address, sizeof address, "02:00:00:00:%02x:%02x\n", i / 256, i % 256);
    t->file(dir + "/type", "1\n");
    t->file(dir + "/ifindex", std::to_string(2 + 2 * i) + "\n");
    t->file(dir + "/address", address);
    t->link(dir + "/device", "../../../devices/pci0000:00/0000:00:1c." + std::to_string(i));
    std::string veth = "veth" + std::to_string(i), vdir = "/sys/class/net/" + veth;
    t->file(vdir + "/type", "1\n");
    t->file(vdir + "/ifindex", std::to_string(3 + 2 * i) + "\n");
    t->file(vdir + "/address", address);
  }
  return t;
}

// `n` connected outputs, half on each of two cards whose connector numbers repeat, each card
// reporting its video memory.
std::unique_ptr<Tree> displays(int n) {
  auto t = std::make_unique<Tree>();
  for (int card = 0; card < 2; ++card)
    t->file("/sys/class/drm/card" + std::to_string(card) + "/device/mem_info_vram_total",
            std::to_string((card + 1) << 28) + "\n");
  for (int i = 0; i < n; ++i) {
    std::string output = "/sys/class/drm/card" + std::to_string(i % 2) + "-DP-" + std::to_string(i / 2 + 1);
    t->file(output + "/status", "connected\n");
    t->file(output + "/connector_id", std::to_string(30 + i / 2) + "\n");
  }
  return t;
}

// `n` online processors, each with its cpuinfo record and, as on x86, a cpufreq policy of its own
// (cpuN/cpufreq leads to policyN).
std::unique_ptr<Tree> processors(int n) {
  auto t = std::make_unique<Tree>();
  t->file("/sys/devices/system/cpu/online", n == 1 ? "0\n" : "0-" + std::to_string(n - 1) + "\n");
  for (int i = 0; i < n; ++i) {
    std::string policy = "/sys/devices/system/cpu/cpufreq/policy" + std::to_string(i);
    t->file(policy + "/cpuinfo_max_freq", "3200000\n");
    t->file(policy + "/scaling_cur_freq", "2400000\n");
    t->link("/sys/devices/system/cpu/cpu" + std::to_string(i) + "/cpufreq", "../cpufreq/policy" + std::to_string(i));
  }
  std::string cpuinfo;
  for (int i = 0; i < n; ++i)
    cpuinfo += "processor\t: " + std::to_string(i) + "\nvendor_id\t: GenuineIntel\ncpu MHz\t\t: 2400.000\n\n";
  t->file("/proc/cpuinfo", cpuinfo);
  return t;
}

template <typename Make, typename Query>
void overTree(benchmark::State& state, Make make, Query query) {
  std::unique_ptr<Tree> tree = make(static_cast<int>(state.range(0)));
  kvx::platform::LinuxMachine machine(tree->root());
  kvx::platform::setMachine(&machine);
  for (auto _ : state) {
    auto answer = query();
    benchmark::DoNotOptimize(answer);
    if constexpr (std::is_same_v<decltype(answer), REALstring>) {
      if (answer) REALUnlockString(answer);
    }
    hostemu::host().events.clear();
  }
  kvx::platform::setMachine(nullptr);
  state.SetComplexityN(state.range(0));
}

void HardDiscSerialFirstDisk(benchmark::State& s) {
  overTree(
      s, [](int n) { return disks(n, true); }, HardDiscSerial);
}
void HardDiscSerialNoSerials(benchmark::State& s) {
  overTree(
      s, [](int n) { return disks(n, false); }, HardDiscSerial);
}
void MachineIDOverDisks(benchmark::State& s) {
  overTree(
      s, [](int n) { return disks(n, true); }, MachineID);
}
void MACAddressOverInterfaces(benchmark::State& s) { overTree(s, interfaces, GetMACAddressKVX); }

BENCHMARK(HardDiscSerialFirstDisk)->Arg(1)->Arg(10)->Arg(100)->Complexity();
BENCHMARK(HardDiscSerialNoSerials)->Arg(1)->Arg(10)->Arg(100)->Complexity();
BENCHMARK(MachineIDOverDisks)->Arg(1)->Arg(10)->Arg(100)->Complexity();
BENCHMARK(MACAddressOverInterfaces)->Arg(1)->Arg(10)->Arg(100)->Complexity();

// The kernel's names past 26 disks: sda..sdz, sdaa..sdzz, sdaaa..., so a tree can hold 1,000.
std::string kernelDiskName(int i) {
  std::string letters;
  for (int n = i + 1; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('a' + (n - 1) % 26));
  return "sd" + letters;
}

// `n` physical disks, none with a serial, each with its diskseq, so that every look-up reads them
// all; the root file system on the first.
std::unique_ptr<Tree> disksWithoutSerials(int n) {
  auto t = std::make_unique<Tree>();
  for (int i = 0; i < n; ++i) {
    std::string name = kernelDiskName(i), dev = std::to_string(8 + i / 16 * 57) + ":" + std::to_string(16 * (i % 16));
    std::string dir = "/sys/devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name;
    t->file(dir + "/dev", dev + "\n");
    t->file(dir + "/removable", "0\n");
    t->file(dir + "/diskseq", std::to_string(i + 1) + "\n");
    t->link(dir + "/device", "../../../host" + std::to_string(i));
    t->link("/sys/block/" + name, "../devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name);
    t->link("/sys/dev/block/" + dev,
            "../../devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name);
  }
  t->file("/proc/self/mountinfo", "28 1 8:0 / / rw - ext4 /dev/root rw\n");
  return t;
}

// Per disk, the cost stays the same from 1 to 1,000 disks: what is kept of each disk does not
// run out at some count.
void HardDiscSerialOverManyDisks(benchmark::State& s) { overTree(s, disksWithoutSerials, HardDiscSerial); }
void MachineIDOverManyDisks(benchmark::State& s) { overTree(s, disksWithoutSerials, MachineID); }
BENCHMARK(HardDiscSerialOverManyDisks)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(250)
    ->Arg(300)
    ->Arg(1000)
    ->Complexity(benchmark::oN);
BENCHMARK(MachineIDOverManyDisks)->Arg(1)->Arg(10)->Arg(100)->Arg(250)->Arg(300)->Arg(1000)->Complexity(benchmark::oN);

void VRAMOverDisplays(benchmark::State& s) { overTree(s, displays, MacVRAMSizeKVX); }
void ImagingOverDisplays(benchmark::State& s) { overTree(s, displays, MacHasHardwareAcceleratedCoreImageKVX); }
void CountOverProcessors(benchmark::State& s) { overTree(s, processors, ProcessorCount); }
void ClockOverProcessors(benchmark::State& s) { overTree(s, processors, rbGetCPUSpeed); }
void CurrentSpeedOverProcessors(benchmark::State& s) { overTree(s, processors, _CurrentProcessorSpeed); }

BENCHMARK(VRAMOverDisplays)->Arg(1)->Arg(4)->Arg(16)->Complexity();
BENCHMARK(ImagingOverDisplays)->Arg(1)->Arg(4)->Arg(16)->Complexity();
BENCHMARK(CountOverProcessors)->Arg(1)->Arg(16)->Arg(256)->Complexity();
BENCHMARK(ClockOverProcessors)->Arg(1)->Arg(16)->Arg(256)->Complexity();
BENCHMARK(CurrentSpeedOverProcessors)->Arg(1)->Arg(16)->Arg(256)->Complexity();

// MACAddress as the running machine answers it, from one netlink link dump, in a private network
// namespace of `n` virtual Ethernet interfaces (ifb, made once and added to as `n` grows; the
// machine's own network is not touched): a router's dump past 10,000 interfaces is read whole.
// Needs root; skipped without. Reports the dump's size and the cost per interface.
void MACAddressOverRouterInterfaces(benchmark::State& state) {
  static const bool entered = privatenet::enter();
  static int made = 0;
  const int n = static_cast<int>(state.range(0));
  if (!entered || (made < n && !privatenet::addInterfaces("kvx", made, n - made))) {
    state.SkipWithError("no private network namespace of ifb interfaces (needs root)");
    return;
  }
  made = std::max(made, n);
  kvx::platform::LinuxMachine machine;
  kvx::platform::setMachine(&machine);
  for (auto _ : state) {
    REALstring answer = GetMACAddressKVX();
    benchmark::DoNotOptimize(answer);
    if (answer) REALUnlockString(answer);
    hostemu::host().events.clear();
  }
  kvx::platform::setMachine(nullptr);
  state.SetComplexityN(n);
  state.counters["dump_bytes"] = static_cast<double>(privatenet::dumpBytes());
  state.counters["per_interface"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The same dump read and let go with nothing kept: the floor under the row above.
void BareLinkDumpOverRouterInterfaces(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!privatenet::enter() || !privatenet::addInterfaces("kvx", 0, n)) {
    state.SkipWithError("no private network namespace of ifb interfaces (needs root)");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(privatenet::dumpBytes());
  state.SetComplexityN(n);
  state.counters["per_interface"] = benchmark::Counter(
      static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The router sizes both link-dump benchmarks run over, and how their cost is read.
void routerSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1, 100, 1000, 10000, 20000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

BENCHMARK(BareLinkDumpOverRouterInterfaces)->Apply(routerSizes);
BENCHMARK(MACAddressOverRouterInterfaces)->Apply(routerSizes);

}  // namespace

int main(int argc, char** argv) {
  // The queries build host strings through the host emulator, as a host would give them.
  gResolver = &hostemu::Host::resolve;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
