// The CLI's fleet formats on this machine, read by the real engines: promtool's lint, the node
// exporter's textfile collector, a Prometheus server scraping it (through its HTTP API) and
// Ansible's setup module. Each engine is skipped, with the reason, where it is not there.
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fleet/engines.h"

namespace {

using engines::Result;
using engines::run;

std::string cli() { return KVX_CLI; }

// Every line of `text` that belongs to a kvx_sysinfo family, in order.
std::string kvxLines(const std::string& text) {
  // Lines are copied with their newline, so the result can be compared byte for byte with a file.
  // A last line without a newline is kept as it is and ends the loop.
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
    at = end == std::string::npos ? text.size() : end + 1;
    // rfind with position 0 can match only at the start of the line, so a family that merely
    // mentions kvx_sysinfo_ in its help text is not taken.
    if (line.rfind("kvx_sysinfo_", 0) == 0 || line.rfind("# HELP kvx_sysinfo_", 0) == 0 ||
        line.rfind("# TYPE kvx_sysinfo_", 0) == 0)
      out += line;
  }
  return out;
}

using engines::engine;
using engines::missing;

TEST(Promtool, AcceptsTheOutputAsItIs) {
  std::string promtool = engine("promtool");
  if (promtool.empty()) GTEST_SKIP() << missing({"promtool"});
  // The first pass is the plain run: the check on the first character keeps an empty argument from
  // being handed to the CLI.
  for (const char* sanitize : {"", "--sanitize"}) {
    std::vector<std::string> argv = {cli(), "--format=prometheus"};
    if (*sanitize) argv.push_back(sanitize);
    Result out = run(argv);
    ASSERT_EQ(out.status, 0) << sanitize;
    Result lint = run({promtool, "check", "metrics"}, out.out);
    EXPECT_EQ(lint.status, 0) << sanitize << "\n" << lint.out << "\n" << out.out;
    // Status and printed text are checked apart, so a lint remark that came with a zero status
    // would still fail the test.
    EXPECT_EQ(lint.out, "") << sanitize;
  }
}

TEST(NodeExporter, ServesTheExactLinesOfTheFile) {
  std::string exporter = engine("prometheus-node-exporter");
  if (exporter.empty()) GTEST_SKIP() << missing({"prometheus-node-exporter"});
  std::string folder = engines::workFolder("node-exporter");
  std::string file = folder + "/kvx_sysinfo.prom";
  // The textfile collector reads only names ending in .prom, so the file's extension matters here.
  ASSERT_EQ(run({cli(), "--format=prometheus", "--output", file}).status, 0);
  std::string written = engines::readFile(file).value_or("");
  // A missing or empty file has to stop the test here, since two empty texts would compare equal
  // at the end.
  ASSERT_NE(written, "");
  engines::Server node({exporter, "--web.listen-address=127.0.0.1:{port}", "--collector.textfile.directory=" + folder,
                        "--collector.disable-defaults", "--collector.textfile"},
                       folder + "/node-exporter.log", "/");
  ASSERT_TRUE(node.ready()) << engines::readFile(folder + "/node-exporter.log").value_or("");
  std::optional<std::string> scrape = node.get("/metrics");
  ASSERT_TRUE(scrape);
  // The leading newline ties the match to a sample at the start of a line, not to the HELP or TYPE
  // line, and the closing one rules out values that only begin with 0.
  EXPECT_NE(scrape->find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << *scrape;
  // The exporter parses the file and writes it out again with its own family order, label order
  // and number format. Equality therefore holds only if the CLI already writes all of these the
  // same way.
  EXPECT_EQ(kvxLines(*scrape), written);
}

// The first number of "value":[time,"NUMBER"] in a query's answer, or empty.
std::vector<std::string> values(const std::string& answer) {
  std::vector<std::string> out;
  // Captures the quoted number of an instant sample and passes over its time:
  // "value":[1700000000.5,"42"] gives 42. An answer without samples, or an empty one, gives an
  // empty list.
  static const std::regex value(R"re("value":\[[0-9.]+,"([^"]*)"\])re");
  for (auto it = std::sregex_iterator(answer.begin(), answer.end(), value); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(Prometheus, AnswersTheInfoAndAJoinOnTheMachineThroughItsApi) {
  std::string exporter = engine("prometheus-node-exporter"), prometheus = engine("prometheus");
  if (exporter.empty() || prometheus.empty()) GTEST_SKIP() << missing({"prometheus-node-exporter", "prometheus"});
  std::string folder = engines::workFolder("prometheus");
  ASSERT_EQ(run({cli(), "--format=prometheus", "--output", folder + "/kvx_sysinfo.prom"}).status, 0);
  Result id = run({cli(), "--value", "MachineID"});
  ASSERT_EQ(id.status, 0);
  // Cuts the newline that ends the output, because the ID is later looked for between quotes.
  std::string machineId = id.out.substr(0, id.out.find('\n'));
  // The meminfo collector is added to give the join a second metric from the same target.
  engines::Server node({exporter, "--web.listen-address=127.0.0.1:{port}", "--collector.textfile.directory=" + folder,
                        "--collector.disable-defaults", "--collector.textfile", "--collector.meminfo"},
                       folder + "/node-exporter.log", "/");
  ASSERT_TRUE(node.ready()) << engines::readFile(folder + "/node-exporter.log").value_or("");
  // The configuration can be written only once the exporter is ready, because it names the port
  // that the exporter got. The interval of one second keeps the wait for the first scrape short.
  engines::writeFile(folder + "/prometheus.yml",
                     "global:\n  scrape_interval: 1s\nscrape_configs:\n  - job_name: node\n    static_configs:\n"
                     "      - targets: ['127.0.0.1:" +
                         std::to_string(node.port()) + "']\n");
  engines::Server server({prometheus, "--config.file=" + folder + "/prometheus.yml",
                          "--web.listen-address=127.0.0.1:{port}", "--storage.tsdb.path=" + folder + "/data"},
                         folder + "/prometheus.log", "/-/ready");
  ASSERT_TRUE(server.ready()) << engines::readFile(folder + "/prometheus.log").value_or("");
  // The expression is encoded because the join holds spaces, parentheses and an asterisk. A failed
  // request becomes an empty text, in which values() finds nothing, so the polling below simply
  // tries again.
  auto query = [&](const std::string& promql) {
    return server.get("/api/v1/query?query=" + engines::urlEncoded(promql)).value_or("");
  };
  // The first scrape comes within seconds of the start.
  std::string info;
  // Asks at once, then every tenth of a second: 300 tries wait about 30 seconds in all, besides
  // the time the queries take.
  for (int i = 0; i < 300 && values(info).empty(); ++i) {
    if (i) usleep(100000);
    info = query("kvx_sysinfo_info");
  }
  ASSERT_EQ(values(info), std::vector<std::string>{"1"}) << info;
  EXPECT_NE(info.find("\"__name__\":\"kvx_sysinfo_info\""), std::string::npos) << info;
  EXPECT_NE(info.find("\"job\":\"node\""), std::string::npos) << info;
  // Both metrics carry the same instance label because one target serves them. group_left copies
  // machine_id onto the result, and multiplying by the info metric's constant 1 leaves the memory
  // figure unchanged, so it must equal the plain query's.
  std::string joined =
      query("node_memory_MemTotal_bytes * on(instance) group_left(machine_id) kvx_sysinfo_identity_info");
  std::string total = query("node_memory_MemTotal_bytes");
  ASSERT_EQ(values(joined).size(), 1u) << joined;
  EXPECT_EQ(values(joined), values(total)) << joined << "\n" << total;
  EXPECT_NE(joined.find("\"machine_id\":\"" + machineId + "\""), std::string::npos) << joined;
}

TEST(Ansible, SetupReadsTheFactsWithTheirTypes) {
  std::string ansible = engine("ansible"), jq = engine("jq");
  if (ansible.empty() || jq.empty()) GTEST_SKIP() << missing({"ansible", "jq"});
  std::string folder = engines::workFolder("ansible");
  std::string facts = folder + "/facts.d";
  ::mkdir(facts.c_str(), 0755);
  ASSERT_EQ(run({cli(), "--format=facts", "--output", facts + "/kvx_sysinfo.fact"}).status, 0);
  std::string file = engines::readFile(facts + "/kvx_sysinfo.fact").value_or("");
  // Ansible's own files (its temporary folders, its history) stay below the work folder.
  Result setup =
      run({ansible, "localhost", "-c", "local", "-m", "setup", "-a", "filter=ansible_local fact_path=" + facts}, {},
          {"HOME=" + folder, "ANSIBLE_LOCAL_TEMP=" + folder + "/tmp", "ANSIBLE_REMOTE_TEMP=" + folder + "/tmp",
           "ANSIBLE_NOCOLOR=1", "ANSIBLE_HOST_KEY_CHECKING=0"});
  ASSERT_EQ(setup.status, 0) << setup.out;
  // Ansible puts the host and the outcome before its JSON. Skipping the three characters of the
  // arrow and its space leaves a text that starts at the brace.
  size_t json = setup.out.find("=> {");
  ASSERT_NE(json, std::string::npos) << setup.out;
  std::string answer = setup.out.substr(json + 3);
  // Reduces an object to one line of keys and types, sorted by key: {"version":"1","processors":4}
  // becomes "processors: number, version: string". The same program runs over Ansible's answer and
  // over the file, so the two lines can be compared.
  const char* types = "to_entries | sort_by(.key) | map(\"\\(.key): \\(.value | type)\") | join(\", \")";
  Result seen = run({jq, "-r", std::string(".ansible_facts.ansible_local.kvx_sysinfo | ") + types}, answer);
  Result wrote = run({jq, "-r", types}, file);
  ASSERT_EQ(seen.status, 0) << answer;
  ASSERT_EQ(wrote.status, 0) << file;
  EXPECT_EQ(seen.out, wrote.out);
  // Equal lines show only that Ansible kept the file's types; these fix what some of those types
  // must be.
  for (const char* typed : {"version: string", "collected_as: string", "processors: number",
                            "memory_physical_bytes: number", "gl_hardware_accelerated: boolean"})
    EXPECT_NE(seen.out.find(typed), std::string::npos) << typed << " in " << seen.out;
  // Now the values are compared too, with -S sorting the keys so that the order of members does
  // not count.
  Result same = run({jq, "-S", ".ansible_facts.ansible_local.kvx_sysinfo"}, answer);
  EXPECT_EQ(same.out, run({jq, "-S", "."}, file).out);
}

}  // namespace
