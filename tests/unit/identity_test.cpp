// Model, UUID and serial number of the platform expert device, and the first disk serial number.
#include <string>
#include <vector>

#include "IOKit/counts.h"
#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvx::platform::RegistryEntry;
using kvx::platform::Value;
using kvxtest::take;

// Builds an entry of the class that the model, UUID and serial queries look for. It is not in the
// registry until a test passes it to registryTree.add, so a test may still change it, as
// NoPlatformExpertDeviceGivesNil does with the class name.
RegistryEntry platformExpert(std::vector<std::pair<std::string, Value>> properties) {
  RegistryEntry e;
  e.className = "IOPlatformExpertDevice";
  e.properties = std::move(properties);
  return e;
}

// One row for PlatformProperty. The name becomes part of the test's name, so it must be unique in
// its table and hold only letters, digits and underscores.
struct PropertyCase {
  const char* name;
  const char* key;
  std::optional<Value> value;  // nullopt: no such property
  std::optional<std::string> expected;
};

// A model loses its last byte whatever it is, so "abc" gives "ab", and a lone zero byte leaves
// nothing, which is nil. The literals that hold a zero byte state their length, 14 for 13
// characters and the NUL, because a std::string made from a plain C string stops at the first
// zero.
const PropertyCase kModelCases[] = {
    {"thirteen_characters_and_nul", "model", Value::data(std::string("MacBookPro9,2\0", 14)), "MacBookPro9,2"},
    {"three_letters_without_nul", "model", Value::data("abc"), "ab"},
    {"one_byte", "model", Value::data(std::string("\0", 1)), std::nullopt},
    {"zero_bytes", "model", Value::data(""), std::nullopt},
    {"last_byte_dropped_whatever_it_holds", "model", Value::data(std::string("A\0B", 3)), std::string("A\0", 2)},
    {"not_data", "model", Value::string("iMac13,1"), std::nullopt},
    {"absent", "model", std::nullopt, std::nullopt},
};

// UUID and serial come back whole: no byte is dropped, the spaces around " C02JX0ABDV33 " stay and
// UTF-8 passes unchanged. An empty string counts as no answer, and so does data under a key that
// should hold a string.
const PropertyCase kStringCases[] = {
    {"uuid_36_characters", "IOPlatformUUID", Value::string("564D1B4B-2A8E-11E2-9E5B-0017F2C8D5A1"),
     "564D1B4B-2A8E-11E2-9E5B-0017F2C8D5A1"},
    {"serial", "IOPlatformSerialNumber", Value::string(" C02JX0ABDV33 "), " C02JX0ABDV33 "},
    {"serial_utf8", "IOPlatformSerialNumber", Value::string("S\xC3\xA9rie"), "S\xC3\xA9rie"},
    {"empty_serial", "IOPlatformSerialNumber", Value::string(""), std::nullopt},
    {"serial_not_a_string", "IOPlatformSerialNumber", Value::data("C02"), std::nullopt},
    {"uuid_absent", "IOPlatformUUID", std::nullopt, std::nullopt},
};

class PlatformProperty : public kvxtest::QueryTest, public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(PlatformProperty, GivesTheBytesOrNil) {
  const PropertyCase& c = GetParam();
  // An unrelated property is there in each case, so the absent rows test a missing key and not an
  // empty table.
  std::vector<std::pair<std::string, Value>> properties = {{"other", Value::number(1)}};
  if (c.value) properties.emplace_back(c.key, *c.value);
  fake->registryTree.add(platformExpert(properties));
  std::string key = c.key;
  REALstring s = key == "model" ? GetMacModel() : key == "IOPlatformUUID" ? GetMacUUID() : GetSerialNumber();
  auto text = take(s);
  EXPECT_EQ(text.has_value(), c.expected.has_value()) << kvxtest::describe(text);
  if (text && c.expected) {
    EXPECT_EQ(text->bytes, *c.expected);
    EXPECT_EQ(text->encoding, key == "model" ? kTagASCII : kTagUTF8);
  }
}

INSTANTIATE_TEST_SUITE_P(Model, PlatformProperty, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Strings, PlatformProperty, ::testing::ValuesIn(kStringCases),
                         [](const auto& info) { return std::string(info.param.name); });

using PlatformIdentity = kvxtest::QueryTest;

TEST_F(PlatformIdentity, NoPlatformExpertDeviceGivesNil) {
  // The entry has a usable model, so only its class name can make the model query answer nil.
  RegistryEntry other = platformExpert({{"model", Value::data(std::string("X\0", 2))}});
  other.className = "IOPlatformDevice";
  fake->registryTree.add(other);
  EXPECT_FALSE(take(GetMacModel()));
  EXPECT_FALSE(take(GetMacUUID()));
  EXPECT_FALSE(take(GetSerialNumber()));
}

TEST_F(PlatformIdentity, TheFirstDeviceInRegistryOrderAnswers) {
  fake->registryTree.add(platformExpert({{"IOPlatformSerialNumber", Value::string("FIRST")}}));
  fake->registryTree.add(platformExpert({{"IOPlatformSerialNumber", Value::string("SECOND")}}));
  EXPECT_EQ(take(GetSerialNumber())->bytes, "FIRST");
}

// One block-storage driver, with the device it sits on.
struct Drive {
  // What the device lacks or holds in the wrong form. Unreadable has a good serial, in a property
  // table whose reading fails.
  enum Shape { NoParent, NoCharacteristics, CharacteristicsNotATable, NoSerial, SerialNotText, Serial, Unreadable };
  Shape shape;
  std::string serial;
};

void addDrives(kvx::platform::Registry& r, const std::vector<Drive>& drives) {
  for (const Drive& d : drives) {
    RegistryEntry device;
    device.className = "IOBlockStorageDevice";
    switch (d.shape) {
      case Drive::NoParent:
      case Drive::NoCharacteristics: break;
      case Drive::CharacteristicsNotATable:
        device.properties.emplace_back("Device Characteristics", Value::string(d.serial));
        break;
      case Drive::NoSerial:
        device.properties.emplace_back("Device Characteristics",
                                       Value::dictionary({{"Product Name", Value::string("Disk")}}));
        break;
      case Drive::SerialNotText:
        device.properties.emplace_back("Device Characteristics",
                                       Value::dictionary({{"Serial Number", Value::data(d.serial)}}));
        break;
      // Falls through so that the device also has a proper serial: if the failed table were used
      // after all, the case would answer "A" in place of "B".
      case Drive::Unreadable: device.propertyTableFails = true; [[fallthrough]];
      case Drive::Serial:
        device.properties.emplace_back("Device Characteristics",
                                       Value::dictionary({{"Serial Number", Value::string(d.serial)}}));
        break;
    }
    // The device goes in first because the driver needs the number that add returns as its parent.
    // -1 stands for no parent, and then the device is not added at all.
    int parent = d.shape == Drive::NoParent ? -1 : r.add(device);
    RegistryEntry driver;
    driver.className = "IOBlockStorageDriver";
    driver.parent = parent;
    r.add(driver);
  }
}

struct DiscCase {
  const char* name;
  std::vector<Drive> drives;
  std::optional<std::string> expected;
  long servicesTaken;  // drivers and devices obtained from the registry
};

// A driver costs one service and its device another, and the count stops at the answer. In
// drivers_in_order that is 1 for the driver without a parent and 2 for each of the next three
// drives, 7 in all; the fifth drive is not touched.
const DiscCase kDiscCases[] = {
    {"drivers_in_order",
     {{Drive::NoParent, ""},
      {Drive::NoCharacteristics, ""},
      {Drive::Serial, ""},
      {Drive::Serial, "  WD-123"},
      {Drive::Serial, "FIFTH"}},
     "  WD-123",
     7},
    {"first_of_two_wins", {{Drive::Serial, "ONE"}, {Drive::Serial, "TWO"}}, "ONE", 2},
    {"no_driver", {}, std::nullopt, 0},
    {"none_reports_one", {{Drive::NoSerial, ""}, {Drive::NoParent, ""}}, std::nullopt, 3},
    {"kinds_other_than_expected_are_passed_over",
     {{Drive::CharacteristicsNotATable, "A"}, {Drive::SerialNotText, "B"}, {Drive::Serial, "C"}},
     "C",
     6},
    {"unreadable_property_table_is_passed_over", {{Drive::Unreadable, "A"}, {Drive::Serial, "B"}}, "B", 4},
    {"trailing_spaces_stay", {{Drive::Serial, "S3 "}}, "S3 ", 2},
};

class DiscSerial : public kvxtest::QueryTest, public ::testing::WithParamInterface<DiscCase> {};

TEST_P(DiscSerial, FirstNonEmptySerialInIteratorOrder) {
  const DiscCase& c = GetParam();
  fake->registryTree.add(platformExpert({}));
  addDrives(fake->registryTree, c.drives);
  long before = kvx::iokit::servicesHandedOut();
  auto text = take(HardDiscSerial());
  EXPECT_EQ(text.has_value(), c.expected.has_value()) << kvxtest::describe(text);
  if (text && c.expected) {
    EXPECT_EQ(text->bytes, *c.expected);
    EXPECT_EQ(text->encoding, kTagUTF8);
  }
  EXPECT_EQ(kvx::iokit::servicesHandedOut() - before, c.servicesTaken) << "no driver taken after the answer";
}

INSTANTIATE_TEST_SUITE_P(Drives, DiscSerial, ::testing::ValuesIn(kDiscCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformIdentity, DiscSerialWithoutMasterPortAsksNoRegistry) {
  addDrives(fake->registryTree, {{Drive::Serial, "X"}});
  // Taken away after the drive is in place, so there is a serial to be found and the nil can come
  // only from the port.
  fake->masterPort = false;
  EXPECT_FALSE(take(HardDiscSerial()));
  EXPECT_EQ(fake->registryBuilds, 0);
}

TEST_F(PlatformIdentity, AMatchingDictionaryThatCannotBeMadeGivesNil) {
  fake->registryTree.add(platformExpert({{"model", Value::data(std::string("iMac13,1\0", 9))}}));
  addDrives(fake->registryTree, {{Drive::Serial, "X"}});
  using Query = REALstring (*)();
  for (Query query : {GetMacModel, GetMacUUID, GetSerialNumber, HardDiscSerial}) {
    // Armed again for each query, since a query uses the failure up; the last check of the test
    // relies on that.
    kvx::cf::failCreation(kvx::cf::Kind::Dictionary, 1);
    EXPECT_FALSE(take(query()));
  }
  EXPECT_EQ(fake->registryBuilds, 0);
  EXPECT_EQ(take(GetMacModel())->bytes, "iMac13,1") << "the next call makes its dictionary";
}

}  // namespace
