#include <string>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "host/queries.h"
#include "unit/support.h"

CFStringRef MoreCSCopyMachineName();

namespace {

using kvxtest::take;
using kvxtest::Text;

constexpr uint32_t kSysv = 0x73797376;
const std::string kConfigurationFile = "/var/db/SystemConfiguration/preferences.xml";

std::string fixture(const char* name) { return std::string(KVX_TEST_DATA) + "/names/" + name; }

Text utf8(const std::string& bytes) { return Text{bytes, kTagUTF8, true}; }

// User names --------------------------------------------------------------------------------

struct UserCase {
  const char* name;
  std::optional<std::string> shortName, fullName;
  std::optional<Text> expectShort, expectFull;
};

const UserCase kUserCases[] = {
    {"both", "jdoe", "Jane Doe", utf8("jdoe"), utf8("Jane Doe")},
    {"non_ascii", "jose", "Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", utf8("jose"),
     utf8("Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC")},
    {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"empty", "", "", std::nullopt, std::nullopt},
    {"not_utf8", "\xFF\xFE", "ok", std::nullopt, utf8("ok")},
    // A platform string that converts to nothing: the query still releases it.
    {"leading_nul", std::string("\0jd", 3), std::string("\0Jane", 5), std::nullopt, std::nullopt},
};

class UserNames : public kvxtest::QueryTest, public ::testing::WithParamInterface<UserCase> {};

TEST_P(UserNames, ShortAndFull) {
  const UserCase& c = GetParam();
  fake->shortUserName = c.shortName;
  fake->fullUserName = c.fullName;
  auto shortName = take(shortusername());
  auto fullName = take(username());
  EXPECT_EQ(shortName, c.expectShort) << kvxtest::describe(shortName);
  EXPECT_EQ(fullName, c.expectFull) << kvxtest::describe(fullName);
  EXPECT_EQ(fake->userNameCalls, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserNames, ::testing::ValuesIn(kUserCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UserNameService, ShortFlagChoosesTheAccountName) {
  kvx::platform::ScopedFakeMachine fake;
  fake->shortUserName = "jdoe";
  fake->fullUserName = "Jane Doe";
  long before = kvx::cf::liveTotal();
  CFStringRef shortName = CSCopyUserName(true);
  CFStringRef fullName = CSCopyUserName(false);
  ASSERT_TRUE(shortName && fullName);
  EXPECT_EQ(CFStringGetLength(shortName), 4);
  EXPECT_EQ(CFStringGetLength(fullName), 8);
  CFRelease(shortName);
  CFRelease(fullName);
  EXPECT_EQ(kvx::cf::liveTotal(), before);
}

// Computer name -----------------------------------------------------------------------------

struct ComputerCase {
  const char* name;
  std::optional<int32_t> sysv;  // nullopt: the 'sysv' read fails
  const char* folder;           // the file root; null: nothing readable
  std::optional<std::string> fromService;
  std::optional<Text> expect;
  bool readsFile;
};

const ComputerCase kComputerCases[] = {
    {"version_0FFF_asks_service", 0x0FFF, "named", "Service Name", utf8("Service Name"), false},
    {"version_1010_asks_service", 0x1010, "named", "Service Name", utf8("Service Name"), false},
    {"version_1058_asks_service", 0x1058, "named", "Service Name", utf8("Service Name"), false},
    {"version_high_bit_is_unsigned", static_cast<int32_t>(0x80001000u), "named", "Service Name", utf8("Service Name"),
     false},
    {"sysv_fails_asks_service", std::nullopt, "named", "Service Name", utf8("Service Name"), false},
    {"service_has_none", 0x1068, nullptr, std::nullopt, std::nullopt, false},
    {"service_empty_name", 0x1068, nullptr, "", std::nullopt, false},
    {"version_1000_reads_file", 0x1000, "named", "Service Name", utf8("Fil\xC3\xA9s iMac"), true},
    {"version_100F_reads_file", 0x100F, "named", "Service Name", utf8("Fil\xC3\xA9s iMac"), true},
    {"file_missing", 0x1004, "missing", "Service Name", std::nullopt, true},
    {"no_file_root", 0x1004, nullptr, "Service Name", std::nullopt, true},
    {"no_computer_name_key", 0x1004, "no_computer_name", "Service Name", std::nullopt, true},
    {"no_inner_system", 0x1004, "no_inner_system", "Service Name", std::nullopt, true},
    {"not_a_plist", 0x1004, "not_a_plist", "Service Name", std::nullopt, true},
    {"root_is_array", 0x1004, "root_is_array", "Service Name", std::nullopt, true},
    {"system_is_string", 0x1004, "system_is_string", "Service Name", std::nullopt, true},
    {"inner_system_is_array", 0x1004, "inner_system_is_array", "Service Name", std::nullopt, true},
    {"name_is_integer", 0x1004, "name_is_integer", "Service Name", std::nullopt, true},
    {"name_is_data", 0x1004, "name_is_data", "Service Name", std::nullopt, true},
    {"empty_name_in_file", 0x1004, "empty_name", "Service Name", std::nullopt, true},
};

class ComputerName : public kvxtest::QueryTest, public ::testing::WithParamInterface<ComputerCase> {};

TEST_P(ComputerName, ServiceOrConfigurationFile) {
  const ComputerCase& c = GetParam();
  if (c.sysv) fake->gestaltAnswers[kSysv] = *c.sysv;
  if (c.folder) fake->fileRoot = fixture(c.folder);
  fake->computerName = c.fromService;
  auto name = take(computername());
  EXPECT_EQ(name, c.expect) << kvxtest::describe(name);
  if (c.readsFile) {
    EXPECT_EQ(fake->filesRead, std::vector<std::string>{kConfigurationFile});
    EXPECT_EQ(fake->machineNameCalls, 0) << "no second try through the name service";
  } else {
    EXPECT_TRUE(fake->filesRead.empty());
    EXPECT_EQ(fake->machineNameCalls, 1);
  }
  EXPECT_EQ(fake->gestaltLog, std::vector<uint32_t>{kSysv});
  // Failure paths too: nothing made on the way is still alive right after the call.
  expectNothingLeftAlive();
}

INSTANTIATE_TEST_SUITE_P(Cases, ComputerName, ::testing::ValuesIn(kComputerCases),
                         [](const auto& info) { return std::string(info.param.name); });

using SystemVersionCache = kvxtest::QueryTest;

TEST_F(SystemVersionCache, AFailedReadIsAskedAgainASuccessfulOneNever) {
  fake->computerName = "Service Name";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(take(computername()), utf8("Service Name"));
    EXPECT_EQ(fake->gestaltCalls(kSysv), i);
    EXPECT_EQ(gMoreCSSystemVersion, 0u);
  }
  fake->gestaltAnswers[kSysv] = 0x1004;
  fake->fileRoot = fixture("named");
  EXPECT_EQ(take(computername()), utf8("Fil\xC3\xA9s iMac"));
  EXPECT_EQ(gMoreCSSystemVersion, 0x1004u);
  fake->gestaltAnswers[kSysv] = 0x1068;  // never asked again
  EXPECT_EQ(take(computername()), utf8("Fil\xC3\xA9s iMac"));
  EXPECT_EQ(fake->gestaltCalls(kSysv), 4);
  EXPECT_EQ(fake->machineNameCalls, 3);
}

TEST_F(SystemVersionCache, TheReturnedNameIsOwnedByTheCaller) {
  fake->gestaltAnswers[kSysv] = 0x1004;
  fake->fileRoot = fixture("named");
  CFStringRef name = MoreCSCopyMachineName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(CFGetRetainCount(name), 1) << "the property list that held it is gone";
  EXPECT_EQ(kvx::cf::liveTotal(), 1);
  CFRelease(name);
}

// Host and domain names ---------------------------------------------------------------------

struct HostCase {
  const char* name;
  std::string bytes;  // what the call writes, as it stands
  int result;
  std::optional<Text> expect;
};

const HostCase kHostCases[] = {
    {"plain", std::string("build-box.local\0", 16), 0, utf8("build-box.local")},
    {"bytes_as_they_stand", std::string("h\xFF\x80st\0", 6), 0, utf8("h\xFF\x80st")},
    {"stops_at_first_zero", std::string("abc\0def\0", 8), 0, utf8("abc")},
    {"empty", std::string("\0", 1), 0, std::nullopt},
    {"longest_that_fits", std::string(255, 'n') + '\0', 0, utf8(std::string(255, 'n'))},
    {"no_zero_in_buffer", std::string(256, 'n'), 0, std::nullopt},
    {"longer_than_buffer", std::string(300, 'n'), 0, std::nullopt},
    {"call_fails", std::string("partial\0", 8), -1, std::nullopt},
};

class HostName : public kvxtest::QueryTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostName, BytesTaggedUtf8) {
  const HostCase& c = GetParam();
  fake->hostNameBytes = c.bytes;
  fake->hostNameResult = c.result;
  auto name = take(hostname());
  EXPECT_EQ(name, c.expect) << kvxtest::describe(name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostName, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

using DomainName = kvxtest::QueryTest;

TEST_F(DomainName, AlwaysNilWithoutAPlatformCall) {
  fake->hostNameBytes = std::string("host.example.com\0", 17);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(domainname(), nullptr);
  EXPECT_TRUE(fake->gestaltLog.empty());
  EXPECT_EQ(fake->userNameCalls + fake->machineNameCalls, 0);
  EXPECT_TRUE(host.events.empty());
}

}  // namespace
