// The firmware identity of the Linux machine over trees of DMI and device-tree files: the
// placeholders that firmware leaves in place of a machine's identity (the table itself, and what a
// machine with them answers: the next source, or nothing), and which absence is kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/linux/linux_machine.h"
#include "machine/linux/placeholders.h"
#include "unit/linux_tree.h"

namespace {

using namespace linuxtree;
using kvx::platform::placeholderText;
using kvx::platform::placeholderUuid;

TEST(Placeholders, TextsThatNameNoMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"To be filled by O.E.M.", true},
      {"To Be Filled By O.E.M.", true},
      {"  to be filled by o.e.m.  ", true},
      {"To be filled by OEM", true},
      {"Default string", true},
      {"DEFAULT STRING", true},
      {"System Serial Number", true},
      {"System Product Name", true},
      {"System manufacturer", true},
      {"System Version", true},
      {"Not Specified", true},
      {"Not Applicable", true},
      {"None", true},
      {"N/A", true},
      {"OEM", true},
      {"O.E.M.", true},
      {"0", true},
      {"0123456789", true},
      {"Type1ProductConfigId", true},
      {"Base Board Serial Number", true},
      {"0000000000000000", true},  // a device tree's serial of zeros
      {"xxxxxxxx", true},
      {"", true},
      {"   ", true},
      // Real strings, however plain they look, stay.
      {"20XW0055GE", false},
      {"PF2XK0AB", false},
      {"MacBookPro5,1", false},
      {"Standard PC (Q35 + ICH9, 2009)", false},
      {"00000000a1b2c3d4", false},
      {"10000000abcdef01", false},
      {"OEM-1234", false},
      {"To be filled", false},
      {"Nonesuch", false},
      {"01234567890", false},
      {"PRIME B450M-A", false},
  };
  for (const auto& [text, placeholder] : cases) EXPECT_EQ(placeholderText(text), placeholder) << '"' << text << '"';
}

TEST(Placeholders, UuidsThatNameNoMachine) {
  const std::pair<const char*, bool> cases[] = {
      {"00000000-0000-0000-0000-000000000000", true},  {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", true},  {"03000200-0400-0500-0006-000700080009", true},
      {"00020003-0004-0005-0006-000700080009", true},  {"11111111-1111-1111-1111-111111111111", true},
      {"4c4c4544-0042-3510-8052-b4c04f4d4d31", false}, {"00000000-0000-0000-0000-000000000001", false},
      {"03000200-0400-0500-0006-000700080008", false},
  };
  for (const auto& [uuid, placeholder] : cases) EXPECT_EQ(placeholderUuid(uuid), placeholder) << uuid;
}

// What a machine whose firmware left placeholders answers: the next source where there is one
// (the board's vendor and name for the model, the board's serial for the serial), else nothing.
TEST(LinuxPlatformExpert, APlaceholderAsksTheNextSourceOrGivesNothing) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, std::string>> files;
    std::optional<std::string> model, uuid, serial;
  };
  const std::string d = "/sys/class/dmi/id/";
  const Case cases[] = {
      {"a retail board: the board names the model and gives the serial",
       {{"/sys/class/dmi/id/product_name", "System Product Name\n"},
        {"/sys/class/dmi/id/product_serial", "System Serial Number\n"},
        {"/sys/class/dmi/id/product_uuid", "03000200-0400-0500-0006-000700080009\n"},
        {"/sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n"},
        {"/sys/class/dmi/id/board_name", "PRIME B450M-A\n"},
        {"/sys/class/dmi/id/board_serial", "190436765802744\n"}},
       "ASUSTeK COMPUTER INC. PRIME B450M-A\0"s,
       std::nullopt,
       "190436765802744"},
      {"a board without a vendor: its name alone",
       {{"/sys/class/dmi/id/product_name", "To Be Filled By O.E.M.\n"},
        {"/sys/class/dmi/id/board_vendor", "To Be Filled By O.E.M.\n"},
        {"/sys/class/dmi/id/board_name", "B550M Pro4\n"}},
       "B550M Pro4\0"s,
       std::nullopt,
       std::nullopt},
      {"nothing filled anywhere: nothing",
       {{"/sys/class/dmi/id/product_name", "Default string\n"},
        {"/sys/class/dmi/id/product_serial", "Default string\n"},
        {"/sys/class/dmi/id/product_uuid", "00000000-0000-0000-0000-000000000000\n"},
        {"/sys/class/dmi/id/board_name", "Default string\n"},
        {"/sys/class/dmi/id/board_serial", "Default string\n"}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"an all-F UUID and a serial of one digit",
       {{"/sys/class/dmi/id/product_name", "OptiPlex 7090\n"},
        {"/sys/class/dmi/id/product_serial", "0\n"},
        {"/sys/class/dmi/id/product_uuid", "ffffffff-ffff-ffff-ffff-ffffffffffff\n"}},
       "OptiPlex 7090\0"s,
       std::nullopt,
       std::nullopt},
      {"real values that look plain stay",
       {{"/sys/class/dmi/id/product_name", "20XW0055GE\n"},
        {"/sys/class/dmi/id/product_serial", "PF2XK0AB\n"},
        {"/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8052-b4c04f4d4d31\n"},
        {"/sys/class/dmi/id/board_name", "20XW0055GE\n"},
        {"/sys/class/dmi/id/board_serial", "L1HF1AB00CD\n"}},
       "20XW0055GE\0"s,
       "4C4C4544-0042-3510-8052-B4C04F4D4D31",
       "PF2XK0AB"},
      {"a device tree's serial of zeros",
       {{"/proc/device-tree/model", "Raspberry Pi 4 Model B Rev 1.4\0"s},
        {"/proc/device-tree/serial-number", "0000000000000000\0"s}},
       "Raspberry Pi 4 Model B Rev 1.4\0"s,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree tree;
    for (const auto& [path, content] : c.files) tree.file(path, content);
    LinuxMachine m(tree.root());
    Registry r = m.registry("IOPlatformExpertDevice");
    ASSERT_EQ(r.entries.size(), 1u);
    const RegistryEntry& e = r.entries[0];
    EXPECT_EQ(bytesOf(e, "model", Value::Kind::Data), c.model);
    EXPECT_EQ(bytesOf(e, "IOPlatformUUID", Value::Kind::String), c.uuid);
    EXPECT_EQ(bytesOf(e, "IOPlatformSerialNumber", Value::Kind::String), c.serial);
  }
}

// A machine without DMI or device tree on a mounted sysfs has none: that absence is kept as a
// reading is. Where no sysfs is mounted (a sandbox, or not yet), nothing is known, and the next
// look-up reads again.
TEST(LinuxPlatformExpert, AnAbsenceOfTheMachinesIsKeptOneForWantOfSysfsIsNot) {
  using namespace std::string_literals;
  for (bool sysfs : {true, false}) {
    SCOPED_TRACE(sysfs ? "sysfs mounted, no DMI" : "no sysfs mounted");
    Tree tree;
    if (sysfs) tree.folder("/sys/devices/system");
    LinuxMachine m(tree.root());
    EXPECT_EQ(bytesOf(m.registry("IOPlatformExpertDevice").entries.at(0), "model", Value::Kind::Data), std::nullopt);
    tree.file("/sys/class/dmi/id/product_name", "Late Box\n");
    EXPECT_EQ(bytesOf(m.registry("IOPlatformExpertDevice").entries.at(0), "model", Value::Kind::Data),
              sysfs ? std::nullopt : std::optional<std::string>("Late Box\0"s));
  }
}

}  // namespace
