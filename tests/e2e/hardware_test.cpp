// Hardware identity through the built bundle, compared with what this machine's kernel reports.
#include <md5.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/support.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file rather than one line, then strips trailing newlines and NULs, so text that
// ends in a NUL, as device-tree strings do, compares equal to an answer without one. A file that
// cannot be opened gives nullopt, which callers use to tell an absent source from an empty one.
std::optional<std::string> readLine(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  if (!in.good() && !in.eof()) return std::nullopt;
  return text;
}

std::string upperHexDigest(const std::string& input) {
  MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  uint8_t d[16];
  MD5Final(d, &c);
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : d) {
    // High half first: the byte 0x3A becomes "3" and then "A".
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(Hardware, MachineIDDigestsTheBundlesOwnIdentityAnswers) {
  std::string input = "MachineID";
  // The order is part of the expected value, since the digest covers the plain concatenation after
  // the "MachineID" prefix. A nil answer adds nothing, not even a separator.
  for (const char* name : {"HardDiscSerial", "MacSerialNumber", "MacModel", "CPUBrandString"}) {
    hostemu::Answer a = e2e::answer(name);
    if (!a.isNil) input += a.bytes;
  }
  hostemu::Answer id = e2e::answer("MachineID");
  ASSERT_FALSE(id.isNil);
  EXPECT_EQ(id.bytes, upperHexDigest(input));
  EXPECT_EQ(id.encoding, 0x0600u);
  EXPECT_EQ(e2e::answer("MachineID").bytes, id.bytes) << "stable on an unchanged machine";
}

TEST(Hardware, MACAddressStringIsTheTextOfMACAddressAndAPhysicalInterfacesAddress) {
  std::set<std::string> physical;
  std::error_code ec;
  // With the error_code overloads a missing folder leaves the set empty instead of throwing, and
  // the test then expects nil from both methods.
  for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec))
    if (fs::exists(it->path() / "device") && readLine(it->path() / "type") == std::optional<std::string>("1"))
      if (auto address = readLine(it->path() / "address")) physical.insert(*address);

  hostemu::Answer raw = e2e::answer("MACAddress");
  hostemu::Answer text = e2e::answer("MACAddressString");
  if (physical.empty()) {
    EXPECT_TRUE(raw.isNil);
    EXPECT_TRUE(text.isNil);
    return;
  }
  ASSERT_FALSE(raw.isNil);
  // Has to stop the test on failure, because b[0] to b[5] are read below.
  ASSERT_EQ(raw.bytes.size(), 6u);
  EXPECT_EQ(raw.encoding, 0xFFFFu);
  // Six hex pairs, five colons and the terminating NUL: 12 + 5 + 1 = 18.
  char expected[18];
  const auto* b = reinterpret_cast<const unsigned char*>(raw.bytes.data());
  std::snprintf(expected, sizeof expected, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  ASSERT_FALSE(text.isNil);
  EXPECT_EQ(text.bytes, expected);
  EXPECT_EQ(text.encoding, 0x0600u);
  // The kernel writes addresses in lower case and the set lookup is exact, so the upper-case
  // answer is lowered first.
  std::string lower = text.bytes;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_TRUE(physical.count(lower)) << lower << " is not a physical interface's address";
}

TEST(Hardware, MacModelIsTheDMIProductName) {
  hostemu::Answer model = e2e::answer("MacModel");
  // The device tree is consulted only when the DMI file cannot be opened, and nil is expected only
  // when neither source opens.
  if (auto name = readLine("/sys/class/dmi/id/product_name")) {
    ASSERT_FALSE(model.isNil);
    EXPECT_EQ(model.bytes, *name);
    EXPECT_EQ(model.encoding, 0x0600u);
  } else if (auto dt = readLine("/proc/device-tree/model")) {
    EXPECT_EQ(model.bytes, *dt);
  } else {
    EXPECT_TRUE(model.isNil);
  }
}

TEST(Hardware, HardDiscSerialIsAPhysicalDisksSerial) {
  std::set<std::string> serials;
  std::error_code ec;
  for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec)) {
    if (!fs::exists(it->path() / "device")) continue;
    // Blank text is dropped: for "  " the first search gives npos, so the erase empties the
    // string; the second gives npos too, and npos + 1 wraps to 0, which is a valid position.
    auto add = [&](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t") + 1);
      if (!s.empty()) serials.insert(s);
    };
    for (const char* name : {"serial", "device/serial"})
      if (auto s = readLine(it->path() / name)) add(*s);
    if (auto dev = readLine(it->path() / "dev")) {
      // The udev database names a block device by its numbers, so a dev of "8:0" leads to the file
      // b8:0. The 18 below is the length of "E:ID_SERIAL_SHORT=".
      std::ifstream udev("/run/udev/data/b" + *dev);
      for (std::string line; std::getline(udev, line);)
        if (line.rfind("E:ID_SERIAL_SHORT=", 0) == 0) add(line.substr(18));
    }
  }
  hostemu::Answer serial = e2e::answer("HardDiscSerial");
  if (!serials.empty()) {
    ASSERT_FALSE(serial.isNil) << "a physical disk of this machine reports a serial";
  }
  if (serial.isNil) return;
  EXPECT_EQ(serial.encoding, 0x08000100u);
  EXPECT_FALSE(serial.bytes.empty());
  // Where the kernel's serial pages are the only source, the test has no list to compare with.
  if (!serials.empty()) {
    // Membership is enough, as the machine may have several disks and the set holds the serials of
    // all those found.
    EXPECT_EQ(serials.count(serial.bytes), 1u) << serial.bytes;
  }
}

TEST(Hardware, MacVRAMSizeIsZeroOnAHeadlessMachine) {
  bool connected = false;
  std::error_code ec;
  // Entries without a status file read as nullopt, which never equals "connected", so they don't
  // count as displays.
  for (fs::directory_iterator it("/sys/class/drm", ec), end; !ec && it != end; it.increment(ec))
    connected = connected || readLine(it->path() / "status") == std::optional<std::string>("connected");
  if (connected) GTEST_SKIP() << "this machine has a connected display";
  EXPECT_EQ(e2e::answer("MacVRAMSize").integer, 0);
}

}  // namespace
