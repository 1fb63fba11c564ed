/*
 * Checks the user, computer, host and domain name queries against a fake machine and an emulated
 * host. A test sets what the machine would answer, calls the query, and compares the string that
 * reaches the host with the expected bytes. It then looks at the fake's counters and logs to see
 * which source was used and how often. The computer name has two sources, chosen by the system
 * version, which is cached in gMoreCSSystemVersion once it has been read successfully.
 */
#include <string>
#include <vector>

#include "CoreServices/CoreServices.h"
#include "host/queries.h"
#include "unit/support.h"

// Declared here because the ownership test calls it directly, underneath computername(). The
// caller must release the result.
CFStringRef MoreCSCopyMachineName();

namespace {

using kvxtest::take;
using kvxtest::Text;

using Fact = kvx::platform::FakeMachine::Fact;
using kvx::platform::SystemVersion;
// The path as the code under test asks for it, and so as filesRead records it; the fixture folder
// the fake reads from does not appear in it.
const std::string kConfigurationFile = "/var/db/SystemConfiguration/preferences.xml";

// Gives a folder to use as the fake's fileRoot, so the file is looked for beneath it.
std::string fixture(const char* name) { return std::string(KVX_TEST_DATA) + "/names/" + name; }

// Builds an expected string. The tag says nothing about whether the bytes are valid UTF-8: the
// host name tests expect "h\xFF\x80st" under the same tag.
Text utf8(const std::string& bytes) { return Text{bytes, kTagUTF8, true}; }

// User names --------------------------------------------------------------------------------

struct UserCase {
  const char* name;
  std::optional<std::string> shortName, fullName;
  std::optional<Text> expectShort, expectFull;
};

// An empty name and a missing one both end as no string at all. In not_utf8 the short name is lost
// while the full name still arrives, so one failure must not affect the other query. The strings
// with a leading zero need their explicit length, since a plain literal would end at that zero.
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
  // One call for each query, whatever it returned: a missing or unusable name is not asked for
  // again.
  EXPECT_EQ(fake->userNameCalls, 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, UserNames, ::testing::ValuesIn(kUserCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls the service itself without the query fixture, so it makes its own fake and does its own
// leak check.
TEST(UserNameService, ShortFlagChoosesTheAccountName) {
  kvx::platform::ScopedFakeMachine fake;
  fake->shortUserName = "jdoe";
  fake->fullUserName = "Jane Doe";
  // Compared as a difference, so objects already alive before the test do not matter.
  long before = kvx::cf::liveTotal();
  CFStringRef shortName = CSCopyUserName(true);
  CFStringRef fullName = CSCopyUserName(false);
  ASSERT_TRUE(shortName && fullName);
  // The lengths tell the two names apart: "jdoe" has 4 characters and "Jane Doe" has 8, so a
  // reversed flag would fail both checks.
  EXPECT_EQ(CFStringGetLength(shortName), 4);
  EXPECT_EQ(CFStringGetLength(fullName), 8);
  // Both names belong to the caller; without these releases the final count would be two higher.
  CFRelease(shortName);
  CFRelease(fullName);
  EXPECT_EQ(kvx::cf::liveTotal(), before);
}

// Computer name -----------------------------------------------------------------------------

struct ComputerCase {
  const char* name;
  std::optional<SystemVersion> release;  // nullopt: the 'sysv' read fails (which reads it as 0)
  const char* folder;                    // the file root; null: nothing readable
  std::optional<std::string> fromService;
  std::optional<Text> expect;
  // Picks which set of source checks the test applies: one file read and no service call, or the
  // reverse.
  bool readsFile;
};

// Only 10.0.x reads the file. The range has a lower end too: 9.9.9 goes to the service, and so
// does a failed version read, which counts as 0. 10.0.15 still belongs to 10.0.x and must not
// spill over into 10.1. The file cases that expect nothing keep "Service Name" ready in the fake,
// so a fallback to the service would show up as a wrong answer and not pass as a plain failure.
const ComputerCase kComputerCases[] = {
    {"version_0999_asks_service", SystemVersion{9, 9, 9}, "named", "Service Name", utf8("Service Name"), false},
    {"version_1010_asks_service", SystemVersion{10, 1, 0}, "named", "Service Name", utf8("Service Name"), false},
    {"version_1058_asks_service", SystemVersion{10, 5, 8}, "named", "Service Name", utf8("Service Name"), false},
    {"version_9999_asks_service", SystemVersion{99, 9, 9}, "named", "Service Name", utf8("Service Name"), false},
    {"sysv_fails_asks_service", std::nullopt, "named", "Service Name", utf8("Service Name"), false},
    {"service_has_none", SystemVersion{10, 6, 8}, nullptr, std::nullopt, std::nullopt, false},
    {"service_empty_name", SystemVersion{10, 6, 8}, nullptr, "", std::nullopt, false},
    {"version_1000_reads_file", SystemVersion{10, 0, 0}, "named", "Service Name", utf8("Fil\xC3\xA9s iMac"), true},
    {"version_1009_reads_file", SystemVersion{10, 0, 15}, "named", "Service Name", utf8("Fil\xC3\xA9s iMac"), true},
    {"file_missing", SystemVersion{10, 0, 4}, "missing", "Service Name", std::nullopt, true},
    {"no_file_root", SystemVersion{10, 0, 4}, nullptr, "Service Name", std::nullopt, true},
    {"no_computer_name_key", SystemVersion{10, 0, 4}, "no_computer_name", "Service Name", std::nullopt, true},
    {"no_inner_system", SystemVersion{10, 0, 4}, "no_inner_system", "Service Name", std::nullopt, true},
    {"not_a_plist", SystemVersion{10, 0, 4}, "not_a_plist", "Service Name", std::nullopt, true},
    {"root_is_array", SystemVersion{10, 0, 4}, "root_is_array", "Service Name", std::nullopt, true},
    {"system_is_string", SystemVersion{10, 0, 4}, "system_is_string", "Service Name", std::nullopt, true},
    {"inner_system_is_array", SystemVersion{10, 0, 4}, "inner_system_is_array", "Service Name", std::nullopt, true},
    {"name_is_integer", SystemVersion{10, 0, 4}, "name_is_integer", "Service Name", std::nullopt, true},
    {"name_is_data", SystemVersion{10, 0, 4}, "name_is_data", "Service Name", std::nullopt, true},
    {"empty_name_in_file", SystemVersion{10, 0, 4}, "empty_name", "Service Name", std::nullopt, true},
};

class ComputerName : public kvxtest::QueryTest, public ::testing::WithParamInterface<ComputerCase> {};

TEST_P(ComputerName, ServiceOrConfigurationFile) {
  const ComputerCase& c = GetParam();
  fake->version = c.release;
  if (c.folder) fake->fileRoot = fixture(c.folder);
  fake->computerName = c.fromService;
  auto name = take(computername());
  EXPECT_EQ(name, c.expect) << kvxtest::describe(name);
  if (c.readsFile) {
    // Exactly one read is expected even when the file is missing or has the wrong shape.
    EXPECT_EQ(fake->filesRead, std::vector<std::string>{kConfigurationFile});
    EXPECT_EQ(fake->machineNameCalls, 0) << "no second try through the name service";
  } else {
    EXPECT_TRUE(fake->filesRead.empty());
    EXPECT_EQ(fake->machineNameCalls, 1);
  }
  // One version question per case holds only if gMoreCSSystemVersion is 0 when the case begins; a
  // version kept from an earlier case would leave this log empty.
  EXPECT_EQ(fake->asked, std::vector<Fact>{Fact::SystemVersion});
  // Failure paths too: nothing made on the way is still alive right after the call.
  expectNothingLeftAlive();
}

INSTANTIATE_TEST_SUITE_P(Cases, ComputerName, ::testing::ValuesIn(kComputerCases),
                         [](const auto& info) { return std::string(info.param.name); });

using SystemVersionCache = kvxtest::QueryTest;

// No version is set at first, so each read fails and the service answers; after that a version is
// supplied and then changed.
TEST_F(SystemVersionCache, AFailedReadIsAskedAgainASuccessfulOneNever) {
  fake->computerName = "Service Name";
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(take(computername()), utf8("Service Name"));
    EXPECT_EQ(fake->asks(Fact::SystemVersion), i);
    // 0 means that no version is known yet, so a failure must leave it at 0 for the next call to
    // ask again.
    EXPECT_EQ(gMoreCSSystemVersion, 0u);
  }
  fake->version = SystemVersion{10, 0, 4};
  fake->fileRoot = fixture("named");
  EXPECT_EQ(take(computername()), utf8("Fil\xC3\xA9s iMac"));
  // The version is packed as hexadecimal digits: 10.0.4 becomes 0x1004.
  EXPECT_EQ(gMoreCSSystemVersion, 0x1004u);
  fake->version = SystemVersion{10, 6, 8};  // never asked again
  // A fresh read would see 10.6.8 and return "Service Name", so getting the file's name again
  // shows that the cached version was used.
  EXPECT_EQ(take(computername()), utf8("Fil\xC3\xA9s iMac"));
  // Three failed reads and one successful one. The three service calls checked next all come from
  // the loop, as the last two names came from the file.
  EXPECT_EQ(fake->asks(Fact::SystemVersion), 4);
  EXPECT_EQ(fake->machineNameCalls, 3);
}

TEST_F(SystemVersionCache, TheReturnedNameIsOwnedByTheCaller) {
  fake->version = SystemVersion{10, 0, 4};
  fake->fileRoot = fixture("named");
  CFStringRef name = MoreCSCopyMachineName();
  ASSERT_NE(name, nullptr);
  // The name starts out as a value inside the parsed list, so it needs a reference of its own
  // before that list is released. A count of 1, with one live object in total, shows that nothing
  // else of the list remains.
  EXPECT_EQ(CFGetRetainCount(name), 1) << "the property list that held it is gone";
  EXPECT_EQ(kvx::cf::liveTotal(), 1);
  CFRelease(name);
}

// Host and domain names ---------------------------------------------------------------------

struct HostCase {
  const char* name;
  std::optional<std::string> bytes;  // the machine's host name; nullopt: it has none
  std::optional<Text> expect;
};

// The limit is 255 bytes, because the terminating zero must fit as well: 256 gives no name at all,
// not a shortened one. Unlike the user names, bytes that are not UTF-8 pass through unchanged. A
// zero inside the name ends it, so the seven bytes of "abc\0def" give "abc".
const HostCase kHostCases[] = {
    {"plain", "build-box.local", utf8("build-box.local")},
    {"bytes_as_they_stand", "h\xFF\x80st", utf8("h\xFF\x80st")},
    {"stops_at_first_zero", std::string("abc\0def", 7), utf8("abc")},
    {"empty", "", std::nullopt},
    {"longest_that_fits", std::string(255, 'n'), utf8(std::string(255, 'n'))},
    {"no_room_for_the_zero", std::string(256, 'n'), std::nullopt},
    {"longer_than_buffer", std::string(300, 'n'), std::nullopt},
    {"call_fails", std::nullopt, std::nullopt},
};

class HostName : public kvxtest::QueryTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostName, BytesTaggedUtf8) {
  const HostCase& c = GetParam();
  fake->host = c.bytes;
  auto name = take(hostname());
  EXPECT_EQ(name, c.expect) << kvxtest::describe(name);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostName, ::testing::ValuesIn(kHostCases),
                         [](const auto& info) { return std::string(info.param.name); });

using DomainName = kvxtest::QueryTest;

// A host name with a domain part is supplied to show that the query does not derive an answer from
// it.
TEST_F(DomainName, AlwaysNilWithoutAPlatformCall) {
  fake->host = "host.example.com";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(domainname(), nullptr);
  EXPECT_TRUE(fake->asked.empty());
  // Neither counter can be negative, so a sum of 0 means that both are 0.
  EXPECT_EQ(fake->userNameCalls + fake->machineNameCalls, 0);
  // The emulated host must not have been called either, so no string was built and then dropped.
  EXPECT_TRUE(host.events.empty());
}

}  // namespace
