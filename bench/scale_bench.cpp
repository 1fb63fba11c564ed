// How the registry queries' cost grows with the machine: HardDiscSerial, MachineID and
// GetMACAddressKVX over machines of fixture trees with 1, 10 and 100 disks and with 1, 10 and 100
// physical and as many virtual network interfaces. Compare the rows of one query: a cost that
// grows ten times or less from each size to the next is linear or better.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "host/host_strings.h"
#include "host/queries.h"
#include "hostemu/hostemu.h"
#include "linux/linux_machine.h"
#include "machine.h"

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
    t->link("/sys/dev/block/" + dev, "../../devices/pci0000:00/0000:00:1f.2/host" + std::to_string(i) + "/block/" + name);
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

template <typename Make>
void overTree(benchmark::State& state, Make make, REALstring (*query)()) {
  std::unique_ptr<Tree> tree = make(static_cast<int>(state.range(0)));
  kvx::platform::LinuxMachine machine(tree->root());
  kvx::platform::setMachine(&machine);
  for (auto _ : state) {
    REALstring s = query();
    benchmark::DoNotOptimize(s);
    if (s) REALUnlockString(s);
    hostemu::host().events.clear();
  }
  kvx::platform::setMachine(nullptr);
  state.SetComplexityN(state.range(0));
}

void HardDiscSerialFirstDisk(benchmark::State& s) { overTree(s, [](int n) { return disks(n, true); }, HardDiscSerial); }
void HardDiscSerialNoSerials(benchmark::State& s) { overTree(s, [](int n) { return disks(n, false); }, HardDiscSerial); }
void MachineIDOverDisks(benchmark::State& s) { overTree(s, [](int n) { return disks(n, true); }, MachineID); }
void MACAddressOverInterfaces(benchmark::State& s) { overTree(s, interfaces, GetMACAddressKVX); }

BENCHMARK(HardDiscSerialFirstDisk)->Arg(1)->Arg(10)->Arg(100)->Complexity();
BENCHMARK(HardDiscSerialNoSerials)->Arg(1)->Arg(10)->Arg(100)->Complexity();
BENCHMARK(MachineIDOverDisks)->Arg(1)->Arg(10)->Arg(100)->Complexity();
BENCHMARK(MACAddressOverInterfaces)->Arg(1)->Arg(10)->Arg(100)->Complexity();

}  // namespace

int main(int argc, char** argv) {
  // The queries build host strings through the host emulator, as a host would give them.
  gResolver = &hostemu::Host::resolve;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
