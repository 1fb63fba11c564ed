// The machine identifier over the identity values of the fake registry.
#include "System/md5.h"

#include <string>
#include <vector>

#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvx::platform::RegistryEntry;
using kvx::platform::Value;
using kvxtest::take;

// The tests put identity values into the fake registry and compare MachineID() with the uppercase
// hex MD5 of "MachineID" followed by disk serial, platform serial, model and processor brand.
// digest and upperHex compute the expected text, and one literal digest anchors them. install
// replaces the registry's entries and must come before machineID, which also checks the form of
// the answer. SetUp requires a nil brand, so the brand adds nothing until a test fills the cpuid
// leaves.
std::string digest(const std::string& input) {
  MD5_CTX c;
  MD5Init(&c);
  MD5Update(&c, reinterpret_cast<const uint8_t*>(input.data()), input.size());
  uint8_t d[16];
  MD5Final(d, &c);
  return std::string(reinterpret_cast<const char*>(d), 16);
}

std::string upperHex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned so that a byte of 0x80 or more cannot become a negative index into digits.
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A value left as nullopt leaves its property out of the registry, which is different from an
// empty string.
struct Identity {
  std::optional<std::string> disk, serial, model;  // model: the text before its NUL
};

class MachineIdentifier : public kvxtest::QueryTest {
 protected:
  void install(const Identity& id) {
    auto& r = fake->registryTree;
    r.entries.clear();
    RegistryEntry expert;
    expert.className = "IOPlatformExpertDevice";
    if (id.serial) expert.properties.emplace_back("IOPlatformSerialNumber", Value::string(*id.serial));
    // The NUL is stored but not hashed: "iMac13,1" takes 9 bytes here and adds 8 to the digest's
    // input.
    if (id.model) expert.properties.emplace_back("model", Value::data(*id.model + '\0'));
    r.add(expert);
    RegistryEntry device;
    device.className = "IOBlockStorageDevice";
    if (id.disk)
      device.properties.emplace_back("Device Characteristics",
                                     Value::dictionary({{"Serial Number", Value::string(*id.disk)}}));
    // The device goes in first because the driver needs its index as parent.
    int parent = r.add(device);
    RegistryEntry driver;
    driver.className = "IOBlockStorageDriver";
    driver.parent = parent;
    r.add(driver);
  }
  std::string machineID() {
    auto text = take(MachineID());
    EXPECT_TRUE(text);
    if (!text) return {};
    EXPECT_EQ(text->encoding, kTagASCII);
    EXPECT_EQ(text->bytes.size(), 32u);
    EXPECT_EQ(text->bytes.find_first_not_of("0123456789ABCDEF"), std::string::npos) << text->bytes;
    return text->bytes;
  }
  void SetUp() override {
    QueryTest::SetUp();
    // No brand leaves and no processor type: the processor brand is nil.
    ASSERT_FALSE(take(CPUBrandString()));
  }
};

TEST_F(MachineIdentifier, AllValuesNilIsTheDigestOfThePrefixAlone) {
  install({});
  EXPECT_EQ(machineID(), "A2254DEF74A74608D76D1BA49BD2E82A");
  EXPECT_EQ(upperHex(digest("MachineID")), "A2254DEF74A74608D76D1BA49BD2E82A");
}

TEST_F(MachineIdentifier, ValuesFollowThePrefixInOrderWithNothingForAMissingOne) {
  struct Case {
    const char* name;
    Identity id;
    std::string input;
  } cases[] = {
      {"all", {"WD-1", "C02X", "iMac13,1"}, "MachineIDWD-1C02XiMac13,1"},
      {"disk missing", {std::nullopt, "C02X", "iMac13,1"}, "MachineIDC02XiMac13,1"},
      {"serial missing", {"WD-1", std::nullopt, "iMac13,1"}, "MachineIDWD-1iMac13,1"},
      {"model missing", {"WD-1", "C02X", std::nullopt}, "MachineIDWD-1C02X"},
      {"spaces kept", {"  WD-1", "C02X ", "iMac13,1"}, "MachineID  WD-1C02X iMac13,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.id);
    EXPECT_EQ(machineID(), upperHex(digest(c.input)));
  }
}

// The first three installs all join to "ABCDEF" and so must share one identifier; "ABCEEF" must
// not.
TEST_F(MachineIdentifier, ValuesAreJoinedWithoutSeparators) {
  install({"AB", "CD", "EF"});
  std::string id = machineID();
  install({"A", "BCD", "EF"});
  EXPECT_EQ(machineID(), id);
  install({"ABC", "D", "EF"});
  EXPECT_EQ(machineID(), id);
  install({"AB", "CE", "EF"});
  EXPECT_NE(machineID(), id);
  install({"AB", "CD", "EF"});
  EXPECT_EQ(machineID(), id) << "an unchanged machine gives the same identifier";
}

TEST_F(MachineIdentifier, HexKeepsLeadingZerosAndUpperCase) {
  for (unsigned char wanted : {0x0F, 0xA0}) {
    // Find a disk serial whose digest holds the byte, then read its two digits.
    bool found = false;
    for (int n = 0; n < 5000 && !found; ++n) {
      std::string disk = "disk" + std::to_string(n);
      std::string d = digest("MachineID" + disk);
      // The byte at index `at` becomes the hex digits at 2 * at and 2 * at + 1, so a byte found at
      // 3 is read back from position 6.
      size_t at = d.find(static_cast<char>(wanted));
      if (at == std::string::npos) continue;
      found = true;
      install({disk, std::nullopt, std::nullopt});
      std::string id = machineID();
      EXPECT_EQ(id.substr(2 * at, 2), wanted == 0x0F ? "0F" : "A0") << id;
      EXPECT_EQ(id, upperHex(d));
    }
    EXPECT_TRUE(found);
  }
}

TEST_F(MachineIdentifier, TheProcessorBrandComesLast) {
  // Brand leaves spelling "Intel(R) Core(TM)" and a NUL; the rest of the area is zero.
  const char brand[48] = "Intel(R) Core(TM)";
  auto word = [&](int i) {
    uint32_t w = 0;
    // Goes from the last byte to the first to pack them little-endian, as cpuid registers hold
    // text: "Inte" becomes 0x65746E49.
    for (int b = 3; b >= 0; --b) w = (w << 8) | static_cast<unsigned char>(brand[4 * i + b]);
    return w;
  };
  // Announces 0x80000004 as the highest extended leaf, which covers the three brand leaves; their
  // four words each make up the 48 bytes.
  fake->cpuidLeaves[0x80000000] = {0x80000004, 0, 0, 0};
  for (uint32_t leaf = 0; leaf < 3; ++leaf)
    fake->cpuidLeaves[0x80000002 + leaf] = {word(4 * leaf), word(4 * leaf + 1), word(4 * leaf + 2), word(4 * leaf + 3)};
  install({"WD-1", "C02X", "iMac13,1"});
  EXPECT_EQ(machineID(), upperHex(digest("MachineIDWD-1C02XiMac13,1Intel(R) Core(TM)")));
}

}  // namespace
