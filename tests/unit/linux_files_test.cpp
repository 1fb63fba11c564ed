// The Linux machine's one way to read a file: regular files only, each within its bound, never
// a blocking open or read. A planted FIFO, device, socket or folder reads as unreadable, and so
// does a file one byte longer than its bound.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "unit/linux_tree.h"

namespace {

using namespace linuxtree;
namespace bounds = kvx::platform::bounds;

// Reads on another thread, so that a read that blocks fails the test instead of hanging it.
std::optional<std::optional<std::string>> readWithin(const std::string& root, const std::string& path, size_t bound) {
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  std::future<std::optional<std::string>> result = done->get_future();
  std::thread([root, path, bound, done] { done->set_value(LinuxMachine(root).read(path, bound)); }).detach();
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

enum class Plant { Regular, Fifo, LinkToDevZero, Socket, Folder, Missing };

struct FileCase {
  const char* name;
  Plant plant;
  size_t size;  // of a regular file
  size_t bound;
  bool readable;
};

const FileCase kCases[] = {
    {"regular_within_its_bound", Plant::Regular, 100, bounds::kAttribute, true},
    {"exactly_its_bound", Plant::Regular, bounds::kAttribute, bounds::kAttribute, true},
    {"one_byte_over_its_bound", Plant::Regular, bounds::kAttribute + 1, bounds::kAttribute, false},
    {"configuration_one_byte_over", Plant::Regular, bounds::kConfiguration + 1, bounds::kConfiguration, false},
    {"empty", Plant::Regular, 0, bounds::kAttribute, true},
    {"fifo", Plant::Fifo, 0, bounds::kConfiguration, false},
    {"link_to_dev_zero", Plant::LinkToDevZero, 0, bounds::kConfiguration, false},
    {"socket", Plant::Socket, 0, bounds::kConfiguration, false},
    {"folder", Plant::Folder, 0, bounds::kConfiguration, false},
    {"missing", Plant::Missing, 0, bounds::kConfiguration, false},
};

class BoundedRead : public ::testing::TestWithParam<FileCase> {};

TEST_P(BoundedRead, OnlyARegularFileWithinItsBoundReads) {
  const FileCase& c = GetParam();
  Tree tree;
  const std::string path = "/etc/planted";
  tree.folder("/etc");
  int socketFd = -1;
  switch (c.plant) {
    case Plant::Regular: tree.file(path, std::string(c.size, 'x')); break;
    case Plant::Fifo: ASSERT_EQ(::mkfifo(tree.at(path).c_str(), 0600), 0); break;
    case Plant::LinkToDevZero: fs::create_symlink("/dev/zero", tree.at(path)); break;
    case Plant::Socket: {
      socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::string where = tree.at(path).string();
      ASSERT_LT(where.size(), sizeof address.sun_path);
      std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
      ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      ASSERT_EQ(::listen(socketFd, 1), 0);
      break;
    }
    case Plant::Folder: tree.folder(path); break;
    case Plant::Missing: break;
  }
  auto result = readWithin(tree.root(), path, c.bound);
  ASSERT_TRUE(result.has_value()) << "the read blocked";
  EXPECT_EQ(result->has_value(), c.readable);
  if (c.readable && *result) {
    EXPECT_EQ((*result)->size(), c.size);
  }
  // Only a file that is not there is absent; one that is there and cannot be read is not.
  bool absent = c.plant != Plant::Missing;
  LinuxMachine(tree.root()).read(path, c.bound, &absent);
  EXPECT_EQ(absent, c.plant == Plant::Missing);
  if (socketFd >= 0) ::close(socketFd);
}

INSTANTIATE_TEST_SUITE_P(Plants, BoundedRead, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FileCase>& i) { return std::string(i.param.name); });

TEST(BoundedRead, TheHeadOfALongFileIsItsFirstBytes) {
  Tree tree;
  tree.file("/proc/cpuinfo", std::string(10000, 'p'));
  LinuxMachine m(tree.root());
  auto head = m.readHead("/proc/cpuinfo", 1024);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 1024u);
  fs::remove(tree.at("/proc/cpuinfo"));
  ASSERT_EQ(::mkfifo(tree.at("/proc/cpuinfo").c_str(), 0600), 0);
  EXPECT_FALSE(m.readHead("/proc/cpuinfo", 1024)) << "a FIFO has no head to read";
}

TEST(BoundedRead, NoDescriptorIsLeftOpen) {
  Tree tree;
  tree.file("/etc/hostname", "studio\n");
  ASSERT_EQ(::mkfifo(tree.at("/etc/fifo").c_str(), 0600), 0);
  LinuxMachine m(tree.root());
  auto openDescriptors = [] {
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++n;
    return n;
  };
  size_t before = openDescriptors();
  for (int i = 0; i < 100; ++i) {
    m.read("/etc/hostname", bounds::kConfiguration);
    m.read("/etc/fifo", bounds::kConfiguration);
    m.read("/etc/missing", bounds::kConfiguration);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The running machine's kernel attributes, read without asking their kind: the same content as
// any other reader gets, a folder still unreadable, a missing file told apart from one that
// cannot be read, and no descriptor left open.
TEST(BoundedRead, AKernelAttributeOfThisMachine) {
  const std::string online = "/sys/devices/system/cpu/online";
  std::ifstream in(online);
  if (!in) GTEST_SKIP() << "no " << online << " here";
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LinuxMachine m;
  size_t before = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++before;
  bool absent = true;
  EXPECT_EQ(m.read(online, bounds::kAttribute, &absent), expected);
  EXPECT_FALSE(absent);
  EXPECT_EQ(m.read(online, expected.size() - 1), std::nullopt) << "one byte past the bound";
  EXPECT_EQ(m.read("/sys/devices/system/cpu", bounds::kAttribute, &absent), std::nullopt) << "a folder";
  EXPECT_FALSE(absent);
  EXPECT_EQ(m.read("/sys/devices/system/cpu/no-such-attribute", bounds::kAttribute, &absent), std::nullopt);
  EXPECT_TRUE(absent);
  size_t after = 0;
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++after;
  EXPECT_EQ(after, before);
}

}  // namespace
