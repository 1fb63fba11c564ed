// The primary Ethernet interface's address, raw and as text.
#include <string>
#include <vector>

#include "host/queries.h"
#include "unit/support.h"

namespace {

using kvx::platform::RegistryEntry;
using kvx::platform::Value;
using kvxtest::take;

// One row of the made-up registry: an interface entry and the controller entry that should be its
// parent.
struct Interface {
  bool primary = true;
  bool controllerFound = true;
  std::optional<Value> address;  // the controller's "IOMACAddress"
};

Interface withAddress(std::string bytes, bool primary = true) { return {primary, true, Value::data(std::move(bytes))}; }
Interface withoutAddress() { return {true, true, std::nullopt}; }
// The controller has an address unless told otherwise, so a nil answer shows that it could not be
// reached, not that it had nothing to give.
Interface lostController(std::optional<Value> address = Value::data("\x01\x02\x03\x04\x05\x06")) {
  return {true, false, std::move(address)};
}

// The two expectations describe one answer in two forms, so they must be nil together.
struct EthernetCase {
  const char* name;
  std::vector<Interface> interfaces;
  std::optional<std::string> bytes;  // nullopt: nil
  const char* text;                  // null: nil
};

const std::string kAddress("\x02\x4A\x0B\xC3\xD5\xE6", 6);
const std::string kOther("\xA0\x0F\x10\x20\x30\x40", 6);
const std::string kZeros(6, '\0');

// Three rules show in these cases. Without a primary interface the answer is nil. A controller
// that is reached but has no usable address gives six zeros, or leaves an earlier address
// standing. A lost controller makes the answer nil only when it comes last: address then lost is
// nil, lost then address is the address.
const EthernetCase kCases[] = {
    {"one_with_address", {withAddress(kAddress)}, kAddress, "02:4A:0B:C3:D5:E6"},
    {"one_without_address", {withoutAddress()}, kZeros, "00:00:00:00:00:00"},
    {"none", {}, std::nullopt, nullptr},
    {"only_one_that_is_not_primary", {withAddress(kAddress, false)}, std::nullopt, nullptr},
    {"primary_beside_one_that_is_not",
     {withAddress(kOther, false), withAddress(kAddress)},
     kAddress,
     "02:4A:0B:C3:D5:E6"},
    {"one_whose_controller_is_lost", {lostController()}, std::nullopt, nullptr},
    {"two_last_controller_lost", {withAddress(kAddress), lostController()}, std::nullopt, nullptr},
    {"two_first_controller_lost", {lostController(), withAddress(kAddress)}, kAddress, "02:4A:0B:C3:D5:E6"},
    {"two_last_without_address", {withAddress(kAddress), withoutAddress()}, kAddress, "02:4A:0B:C3:D5:E6"},
    {"two_last_address_wins", {withAddress(kOther), withAddress(kAddress)}, kAddress, "02:4A:0B:C3:D5:E6"},
    {"zero_bytes_inside",
     {withAddress(std::string("\x00\x11\x00\x22\x00\x00", 6))},
     std::string("\x00\x11\x00\x22\x00\x00", 6),
     "00:11:00:22:00:00"},
    {"high_and_low_digits", {withAddress(kOther)}, kOther, "A0:0F:10:20:30:40"},
    {"longer_value_gives_its_first_six", {withAddress(kAddress + "\x77\x88")}, kAddress, "02:4A:0B:C3:D5:E6"},
    // A value shorter than an address is skipped like a missing one: nothing past its end is read.
    {"shorter_value_alone", {withAddress("\x11\x22\x33")}, kZeros, "00:00:00:00:00:00"},
    {"shorter_value_after_a_full_one",
     {withAddress(kAddress), withAddress("\x11\x22\x33")},
     kAddress,
     "02:4A:0B:C3:D5:E6"},
    {"value_not_data", {{true, true, Value::string("02:4A:0B:C3:D5:E6")}}, kZeros, "00:00:00:00:00:00"},
};

class EthernetAddress : public kvxtest::QueryTest, public ::testing::WithParamInterface<EthernetCase> {
 protected:
  // Builds the registry from the case before the test body runs its query, in the order of the
  // interfaces listed, since that order decides the result.
  void SetUp() override {
    QueryTest::SetUp();
    auto& r = fake->registryTree;
    // An entry of another class comes first, so a search that ignored the class would meet it
    // before any interface.
    RegistryEntry unrelated;
    unrelated.className = "IOPlatformExpertDevice";
    r.add(unrelated);
    for (const Interface& i : GetParam().interfaces) {
      RegistryEntry controller;
      controller.className = "IOEthernetController";
      if (i.address) controller.properties.emplace_back("IOMACAddress", *i.address);
      // The controller goes in first because the interface needs its index as parent.
      int parent = r.add(controller);
      RegistryEntry interface;
      interface.className = "IOEthernetInterface";
      // With -1 the interface has no parent, although its controller and the address are still in
      // the registry: only the link is lost.
      interface.parent = i.controllerFound ? parent : -1;
      interface.properties.emplace_back("IOPrimaryInterface", Value::boolean_(i.primary));
      r.add(interface);
    }
  }
};

TEST_P(EthernetAddress, RawBytes) {
  const EthernetCase& c = GetParam();
  auto raw = take(GetMACAddressKVX());
  // An assertion rather than an expectation, as the lines below read the optional that the case
  // says is there.
  ASSERT_EQ(raw.has_value(), c.bytes.has_value()) << kvxtest::describe(raw);
  if (raw) {
    // Compared as strings with their length, so zero bytes inside an address count and do not end
    // it.
    EXPECT_EQ(raw->bytes, *c.bytes);
    EXPECT_EQ(raw->encoding, kTagRawBytes);
    EXPECT_TRUE(raw->tagged);
  }
}

TEST_P(EthernetAddress, Text) {
  const EthernetCase& c = GetParam();
  auto text = take(GetMACAddressStringKVX());
  // The text is nil in the same cases as the raw bytes, and six zero bytes are an address here,
  // written out as zeros.
  ASSERT_EQ(text.has_value(), c.text != nullptr) << kvxtest::describe(text);
  if (text) {
    EXPECT_EQ(text->bytes, c.text);
    EXPECT_EQ(text->encoding, kTagASCII);
  }
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and wants no duplicates.
INSTANTIATE_TEST_SUITE_P(Interfaces, EthernetAddress, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

using EthernetFailures = kvxtest::QueryTest;

// One primary interface without an address, then one that is not primary but has an address.
void primaryThenOther(kvx::platform::Registry& r) {
  // The order matters: the entry that is not primary comes last, so its address wins as soon as
  // both interfaces match.
  for (bool primary : {true, false}) {
    RegistryEntry controller;
    controller.className = "IOEthernetController";
    if (!primary) controller.properties.emplace_back("IOMACAddress", Value::data(kAddress));
    int parent = r.add(controller);
    RegistryEntry interface;
    interface.className = "IOEthernetInterface";
    interface.parent = parent;
    interface.properties.emplace_back("IOPrimaryInterface", Value::boolean_(primary));
    r.add(interface);
  }
}

TEST_F(EthernetFailures, WithoutThePropertyMatchEveryEthernetInterfaceMatches) {
  primaryThenOther(fake->registryTree);
  // With the narrowing in place only the primary interface is visited, and as it has no address
  // the answer is six zeros.
  EXPECT_EQ(take(GetMACAddressKVX()), (kvxtest::Text{kZeros, kTagRawBytes, true})) << "only the primary one";
  // The matching dictionary is made; the property-match one that would narrow it is not.
  kvx::cf::failCreation(kvx::cf::Kind::Dictionary, 2);
  // Now the search covers both interfaces, and the address comes from the one that is not primary.
  // The query answers with a wider match instead of giving up.
  EXPECT_EQ(take(GetMACAddressKVX()), (kvxtest::Text{kAddress, kTagRawBytes, true})) << "both interfaces";
}

TEST_F(EthernetFailures, WithoutTheMatchingDictionaryTheLookUpDecides) {
  primaryThenOther(fake->registryTree);
  // This time the first dictionary fails, so there is nothing to search with, unlike the second
  // one, whose loss only widens the search.
  kvx::cf::failCreation(kvx::cf::Kind::Dictionary, 1);
  EXPECT_FALSE(take(GetMACAddressKVX())) << "a null matching dictionary makes the look-up fail";
  // Armed anew so that the text query meets the failure at its own first dictionary.
  kvx::cf::failCreation(kvx::cf::Kind::Dictionary, 1);
  EXPECT_FALSE(take(GetMACAddressStringKVX()));
  // Neither query got as far as having the registry built.
  EXPECT_EQ(fake->registryBuilds, 0);
}

TEST_F(EthernetFailures, NoMasterPortGivesNilWithoutAskingTheRegistry) {
  // The registry is filled by no one here, so the nil alone would prove little; the build count
  // below shows that the queries stopped before the search.
  fake->masterPort = false;
  EXPECT_FALSE(take(GetMACAddressKVX()));
  EXPECT_FALSE(take(GetMACAddressStringKVX()));
  EXPECT_EQ(fake->registryBuilds, 0);
}

}  // namespace
