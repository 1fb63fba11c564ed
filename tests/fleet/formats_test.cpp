// The fleet formats over the fake machine: what each answer becomes, what a nil or a masked answer
// leaves out, and hostile answers that still give a file the node exporter and promtool accept.
#include <cstring>
#include <string>
#include <vector>

#include "IOKit/counts.h"
#include "cli/fleet.h"
#include "e2e/json_check.h"
#include "fleet/engines.h"
#include "unit/support.h"

// The tests link the module's entry point and call it directly, with the emulated host's resolver,
// in place of loading a bundle.
extern "C" void REALPluginMain(REALResolver resolver);

namespace {

using kvx::platform::FakeMachine;
using kvx::platform::RegistryEntry;
using kvx::platform::Value;

// A machine that answers every fact the formats write, with `model` as its model's bytes; no
// Frameworks folder, so the system font is nil.
void furnish(FakeMachine& m, const std::string& model) {
  // 8192 MiB is 8589934592 bytes, more than 32 bits hold, hence the unsigned long long operand.
  m.physicalMemory = 8192ull << 20;
  m.processorClock = 2400000000u;
  m.computerName = "Studio";
  m.processors = 4;
  // Three CPUID leaves of 16 bytes carry 48 bytes of brand text, and the last element is the
  // terminator. The text has 47 characters, so the rest of the array is zero.
  const char brand[49] = "Intel(R) Core(TM)2 Duo CPU     T7700  @ 2.40GHz";
  // This leaf reports the highest extended leaf. It has to reach 0x80000004 for the three brand
  // leaves set below to count as present.
  m.cpuidLeaves[0x80000000u] = {0x80000004u, 0, 0, 0};
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    uint32_t r[4];
    // Each leaf takes the next 16 bytes as four registers: leaf 1 starts at byte 16 of the text.
    // Copying bytes keeps the characters in memory order within each register.
    std::memcpy(r, brand + 16 * leaf, 16);
    m.cpuidLeaves[0x80000002u + leaf] = {r[0], r[1], r[2], r[3]};
  }
  RegistryEntry expert;
  expert.className = "IOPlatformExpertDevice";
  // The model is raw data with a closing NUL, which must not show up in the label. The serial
  // number stays last in this list, because the sanitize test removes it with pop_back().
  expert.properties = {{"model", Value::data(model + '\0')},
                       {"IOPlatformUUID", Value::string("564D1B4B-2A8E-11E2-9E5B-0017F2C8D5A1")},
                       {"IOPlatformSerialNumber", Value::string("C02JX0ABDV33")}};
  // The expert entry is added first, so it is entries[0], which the sanitize test relies on.
  m.registryTree.add(expert);
  RegistryEntry disk;
  disk.className = "IOBlockStorageDevice";
  disk.properties = {{"Device Characteristics", Value::dictionary({{"Serial Number", Value::string("WD-1234")}})}};
  RegistryEntry driver;
  driver.className = "IOBlockStorageDriver";
  // add() gives the value that a child stores as its parent, so the disk goes into the tree before
  // its driver, and the controller before its interface.
  driver.parent = m.registryTree.add(disk);
  m.registryTree.add(driver);
  RegistryEntry controller;
  controller.className = "IOEthernetController";
  // The length is given because the address begins with a zero byte, at which a plain C string
  // would end.
  controller.properties = {{"IOMACAddress", Value::data(std::string("\x00\x1B\x63\x84\x45\xE6", 6))}};
  RegistryEntry interface;
  interface.className = "IOEthernetInterface";
  interface.parent = m.registryTree.add(controller);
  interface.properties = {{"IOPrimaryInterface", Value::boolean_(true)}};
  m.registryTree.add(interface);
  kvx::platform::Display display;
  display.id = 0x42;
  display.openGLMask = 1;
  display.framebuffer.className = "IOFramebuffer";
  // 256 << 20 is 268435456, which the text shows as 2.68435456e+08 and the JSON in full.
  display.framebuffer.properties = {{"IOFBMemorySize", Value::number(256 << 20)}};
  m.displayList = {display};
  m.acceleratedPixelFormat = true;
  m.extensions = "GL_EXT_bgra GL_ARB_fragment_program";
}

// The samples of a text, without its HELP and TYPE lines.
std::string samples(const std::string& text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // Moves end past the newline, or to the end of the text if the last line has none, so the loop
    // always advances and kept lines stay whole.
    end = end == std::string::npos ? text.size() : end + 1;
    if (text[at] != '#') out += text.substr(at, end - at);
    at = end;
  }
  return out;
}

// Joins the fake machine to the code under test. A test first sets up the fake, then calls
// gather(), which registers the module and fills methods; answer() works only after that, since it
// looks its method up there.
class FleetFormats : public kvxtest::QueryTest {
 protected:
  // The facts of the module as REALPluginMain registers it, gathered as root or as a user.
  cli::FleetFacts gather(bool sanitize, unsigned uid = 0) {
    REALPluginMain(&hostemu::Host::resolve);
    // The module is taken by index 0, so exactly one may be registered; each test therefore
    // gathers once.
    EXPECT_EQ(host.modules.size(), 1u);
    methods = cli::methodsOf(*host.modules.at(0));
    cli::FleetFacts facts = cli::gatherFleetFacts(methods, sanitize, uid);
    expectNothingLeftAlive();
    // The count of live registry objects must return to what it was when the fixture was built, so
    // a reference that gathering forgot to release fails every test that uses it.
    EXPECT_EQ(kvx::iokit::liveTotal(), registryBefore);
    return facts;
  }
  std::string answer(const char* name) {
    // Calls the method's row directly, past the gathering step, so a test can compare a raw answer
    // with what the formats made of it. The name must be a registered one, as the result of find()
    // is dereferenced.
    hostemu::Answer a = hostemu::call(*methods.at(*cli::find(methods, name)).row);
    return a.bytes;
  }
  std::vector<cli::Method> methods;
  long registryBefore = kvx::iokit::liveTotal();
};

// Kept apart because two tests paste it directly before the sample line: one search then proves
// both the wording and that the header stands right above its sample.
const char kHelpInfo[] =
    "# HELP kvx_sysinfo_info A metric with a constant '1' value labeled by cpu_brand, model, "
    "computer_name and system_font.\n# TYPE kvx_sysinfo_info gauge\n";

TEST_F(FleetFormats, EveryFactOnceInItsFamilyWithLowerCaseMacAndUuid) {
  furnish(*fake, "MacBookPro9,2");
  cli::FleetFacts facts = gather(false);
  // The ID is asked of the module, not written out here, because it is computed; only its length
  // of 32 is fixed.
  std::string id = answer("MachineID");
  ASSERT_EQ(id.size(), 32u);
  // Comparing the whole text also fixes the order: families and the labels within them are sorted
  // by name. The system font is nil on this machine, so its label is missing here although the
  // HELP line still names it.
  EXPECT_EQ(cli::prometheusText(facts),
            "# HELP kvx_sysinfo_build_info A metric with a constant '1' value labeled by version from which "
            "kvx-sysinfo was built.\n# TYPE kvx_sysinfo_build_info gauge\nkvx_sysinfo_build_info{version=\"" +
                facts.version +
                "\"} 1\n"
                "# HELP kvx_sysinfo_cpu_frequency_hertz The processor's rated clock (CPUSpeed), in hertz.\n"
                "# TYPE kvx_sysinfo_cpu_frequency_hertz gauge\nkvx_sysinfo_cpu_frequency_hertz 2.4e+09\n"
                "# HELP kvx_sysinfo_gl_hardware_accelerated 1 when hardware-accelerated imaging works on the main "
                "display (MacHasHardwareAcceleratedCoreImage), else 0.\n"
                "# TYPE kvx_sysinfo_gl_hardware_accelerated gauge\nkvx_sysinfo_gl_hardware_accelerated 1\n"
                "# HELP kvx_sysinfo_identity_info A metric with a constant '1' value labeled by machine_id, "
                "mac_address, platform_uuid, platform_serial, disk_serial and collected_as (root, or user: then "
                "the root-only serial and UUID are missing and machine_id is the one a user gets).\n"
                "# TYPE kvx_sysinfo_identity_info gauge\nkvx_sysinfo_identity_info{collected_as=\"root\","
                "disk_serial=\"WD-1234\",mac_address=\"00:1b:63:84:45:e6\",machine_id=\"" +
                id + "\",platform_serial=\"C02JX0ABDV33\",platform_uuid=\"564d1b4b-2a8e-11e2-9e5b-0017f2c8d5a1\"} 1\n" +
                kHelpInfo +
                "kvx_sysinfo_info{computer_name=\"Studio\",cpu_brand=\"Intel(R) Core(TM)2 Duo CPU     T7700  @ "
                "2.40GHz\",model=\"MacBookPro9,2\"} 1\n"
                "# HELP kvx_sysinfo_memory_physical_bytes The installed RAM that the kernel manages (PhysicalRAM), "
                "in bytes.\n# TYPE kvx_sysinfo_memory_physical_bytes gauge\n"
                "kvx_sysinfo_memory_physical_bytes 8.589934592e+09\n"
                "# HELP kvx_sysinfo_processors The online processors (ProcessorCount).\n"
                "# TYPE kvx_sysinfo_processors gauge\nkvx_sysinfo_processors 4\n"
                "# HELP kvx_sysinfo_video_memory_bytes The video memory of the last active display that reports "
                "it (MacVRAMSize), in bytes.\n# TYPE kvx_sysinfo_video_memory_bytes gauge\n"
                "kvx_sysinfo_video_memory_bytes 2.68435456e+08\n");
  // The methods themselves keep the platform's upper case.
  EXPECT_EQ(answer("MACAddressString"), "00:1B:63:84:45:E6");
  EXPECT_EQ(answer("MacUUID"), "564D1B4B-2A8E-11E2-9E5B-0017F2C8D5A1");

  // The same facts in the other format: problem() gives an empty text for valid JSON. Members keep
  // a fixed order that is not alphabetical, whole numbers are written without an exponent, and the
  // nil font is null.
  std::string json = cli::factsJson(facts);
  EXPECT_EQ(e2e::JsonChecker::problem(json), "") << json;
  EXPECT_EQ(json, "{\n  \"version\": \"" + facts.version +
                      "\",\n  \"cpu_brand\": \"Intel(R) Core(TM)2 Duo CPU     T7700  @ 2.40GHz\",\n"
                      "  \"model\": \"MacBookPro9,2\",\n  \"computer_name\": \"Studio\",\n  \"system_font\": null,\n"
                      "  \"machine_id\": \"" +
                      id +
                      "\",\n  \"mac_address\": \"00:1b:63:84:45:e6\",\n"
                      "  \"platform_uuid\": \"564d1b4b-2a8e-11e2-9e5b-0017f2c8d5a1\",\n"
                      "  \"platform_serial\": \"C02JX0ABDV33\",\n  \"disk_serial\": \"WD-1234\",\n"
                      "  \"collected_as\": \"root\",\n  \"memory_physical_bytes\": 8589934592,\n"
                      "  \"cpu_frequency_hertz\": 2400000000,\n  \"processors\": 4,\n"
                      "  \"video_memory_bytes\": 268435456,\n  \"gl_hardware_accelerated\": true\n}\n");
}

TEST_F(FleetFormats, NilAnswersLeaveTheirLabelsAndSamplesOut) {
  // A machine that answers nothing: no clock, RAM, video memory, names or identity; one processor.
  cli::FleetFacts facts = gather(false, 1000);
  // Only samples are searched, because the HELP line of the identity family names labels such as
  // platform_uuid even when no sample carries them.
  std::string text = samples(cli::prometheusText(facts));
  for (const char* absent : {"cpu_frequency", "memory_physical", "video_memory", "model=", "computer_name=",
                             "cpu_brand=", "system_font=", "platform_", "disk_serial=", "mac_address=", "-1"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << " in\n" << text;
  // With every label gone the braces go too. The leading newline can be required because the
  // build_info sample comes earlier.
  EXPECT_NE(text.find("\nkvx_sysinfo_info 1\n"), std::string::npos) << text;
  EXPECT_EQ(text.find(" 0\n"), text.find("gl_hardware_accelerated 0\n") + 23) << "no other 0: " << text;
  EXPECT_NE(text.find("\nkvx_sysinfo_processors 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkvx_sysinfo_gl_hardware_accelerated 0\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("kvx_sysinfo_identity_info{collected_as=\"user\",machine_id=\"" + answer("MachineID") + "\"} 1\n"),
      std::string::npos)
      << text;
  // Where the text drops a nil fact, the JSON keeps its key with null, so a reader finds the same
  // keys on every machine.
  std::string json = cli::factsJson(facts);
  for (const char* nil :
       {"model", "computer_name", "system_font", "cpu_brand", "platform_uuid", "platform_serial", "disk_serial",
        "mac_address", "memory_physical_bytes", "cpu_frequency_hertz", "video_memory_bytes"})
    EXPECT_NE(json.find("\"" + std::string(nil) + "\": null"), std::string::npos) << nil << " in\n" << json;
  EXPECT_NE(json.find("\"collected_as\": \"user\""), std::string::npos) << json;
}

TEST_F(FleetFormats, SanitizeLeavesTheIdentityOutAndMasksUnlikeNil) {
  furnish(*fake, "MacBookPro9,2");
  fake->registryTree.entries[0].properties.pop_back();  // no platform serial: nil, not masked
  cli::FleetFacts facts = gather(true);
  std::string text = samples(cli::prometheusText(facts));
  // The full text is searched this time, so a HELP or TYPE line left behind without its sample
  // would be noticed as well.
  EXPECT_EQ(cli::prometheusText(facts).find("identity"), std::string::npos) << text;
  EXPECT_EQ(text.find("computer_name"), std::string::npos) << "the name is masked: " << text;
  // cpu_brand directly after the brace shows that the masked name left neither a label nor a
  // comma.
  EXPECT_NE(text.find("kvx_sysinfo_info{cpu_brand="), std::string::npos) << text;
  std::string json = cli::factsJson(facts);
  EXPECT_EQ(e2e::JsonChecker::problem(json), "") << json;
  // A masked fact says so in the JSON, while the serial number removed above stays null: a reader
  // can tell a withheld answer from one the machine does not have.
  for (const char* masked : {"computer_name", "machine_id", "mac_address", "platform_uuid", "disk_serial"})
    EXPECT_NE(json.find("\"" + std::string(masked) + "\": \"<masked>\""), std::string::npos) << masked << json;
  EXPECT_NE(json.find("\"platform_serial\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"model\": \"MacBookPro9,2\""), std::string::npos) << json;
}

TEST(FleetNumbers, AsTheNodeExporterWritesThem) {
  // The cases sit on both sides of the two switches to exponents: 999999 is plain but 1e6 is not,
  // and 0.0001 is plain but 1e-5 is not. Exponents have a sign and at least two digits. No digit
  // may be lost: 1234567 becomes 1.234567e+06, where printf's %g would round to 1.23457e+06.
  const std::pair<double, const char*> cases[] = {{0, "0"},
                                                  {1, "1"},
                                                  {15, "15"},
                                                  {0.5, "0.5"},
                                                  {100000, "100000"},
                                                  {999999, "999999"},
                                                  {1e6, "1e+06"},
                                                  {1234567, "1.234567e+06"},
                                                  {2.596e9, "2.596e+09"},
                                                  {1e-5, "1e-05"},
                                                  {2.5e-5, "2.5e-05"},
                                                  {0.0001, "0.0001"},
                                                  {25269633024, "2.5269633024e+10"},
                                                  {1e21, "1e+21"},
                                                  {-1, "-1"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(cli::goNumber(value), text) << value;
}

// A model that a sloppy writer of the format would break the file with, and the label it becomes.
struct Hostile {
  // Becomes part of the test's name and of its work folder's, so it may hold only letters, digits
  // and underscores.
  const char* name;
  std::string model;
  std::string label;  // as written in the file
  std::string json;   // as written in the facts
};

// The two formats escape differently. A label escapes only the backslash, the quote and the
// newline, and leaves tabs and other controls raw; JSON escapes those too. Invalid UTF-8 becomes
// U+FFFD in both: FF and the cut-off C3 give one each before the parenthesis, and the three bytes
// ED A0 80, an encoded surrogate, give three after it.
const Hostile kHostile[] = {
    {"tab", "Model\tX", "Model\tX", "Model\\tX"},
    {"newline", "Model\nX", "Model\\nX", "Model\\nX"},
    {"quote", "Model \"X\"", "Model \\\"X\\\"", "Model \\\"X\\\""},
    {"backslash", "Model\\X\\", "Model\\\\X\\\\", "Model\\\\X\\\\"},
    {"carriage_return_and_controls", "A\r\x01\x7F", "A\r\x01\x7F", "A\\r\\u0001\\u007F"},
    {"invalid_utf8", "M\xFF\xC3(\xED\xA0\x80", "M\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "M\xEF\xBF\xBD\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"ten_thousand_characters", std::string(10000, 'M'), std::string(10000, 'M'), std::string(10000, 'M')},
};

// Adds the table row to the fixture, so each hostile model runs as a test of its own with its own
// fixture.
class HostileModel : public FleetFormats, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileModel, GivesAFileThatPromtoolAndTheNodeExporterAccept) {
  const Hostile& c = GetParam();
  furnish(*fake, c.model);
  cli::FleetFacts facts = gather(false);
  std::string text = cli::prometheusText(facts);
  std::string line =
      "kvx_sysinfo_info{computer_name=\"Studio\",cpu_brand=\"Intel(R) Core(TM)2 Duo CPU     T7700  @ "
      "2.40GHz\",model=\"" +
      c.label + "\"} 1\n";
  EXPECT_NE(text.find(kHelpInfo + line), std::string::npos) << text;
  std::string json = cli::factsJson(facts);
  EXPECT_EQ(e2e::JsonChecker::problem(json), "");
  // The closing quote and comma show that the value ends where it should and the next member
  // follows. The message is cut to 400 characters because one model alone has ten thousand.
  EXPECT_NE(json.find("\"model\": \"" + c.json + "\","), std::string::npos) << json.substr(0, 400);

  // The exact comparisons above need no engine, so they have already run on a machine that has
  // neither.
  std::string promtool = engines::engine("promtool"), exporter = engines::engine("prometheus-node-exporter");
  if (promtool.empty() && exporter.empty()) GTEST_SKIP() << engines::missing({"promtool", "prometheus-node-exporter"});
  if (!promtool.empty()) {
    engines::Result lint = engines::run({promtool, "check", "metrics"}, text);
    EXPECT_EQ(lint.status, 0) << lint.out;
    EXPECT_EQ(lint.out, "");
  }
  // Reached without an exporter only when promtool was there and has had its turn.
  if (exporter.empty()) GTEST_SKIP() << engines::missing({"prometheus-node-exporter"});
  std::string folder = engines::workFolder(std::string("hostile-") + c.name);
  // The facts come from the fake machine inside this process, so the test writes the file itself
  // and does not run the CLI.
  engines::writeFile(folder + "/kvx_sysinfo.prom", text);
  engines::Server node({exporter, "--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
                        "--collector.textfile", "--collector.textfile.directory=" + folder},
                       folder + "/node-exporter.log", "/");
  ASSERT_TRUE(node.ready()) << engines::readFile(folder + "/node-exporter.log").value_or("");
  std::optional<std::string> scrape = node.get("/metrics");
  ASSERT_TRUE(scrape);
  EXPECT_NE(scrape->find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << *scrape;
  // Getting the same bytes back means that the exporter read the escapes as meant and wrote the
  // label again in the same form.
  EXPECT_NE(scrape->find(kHelpInfo + line), std::string::npos) << scrape->substr(0, 2000);
}

// The lambda names each test after its row, so a failure shows which model caused it and not just
// an index.
INSTANTIATE_TEST_SUITE_P(Models, HostileModel, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
