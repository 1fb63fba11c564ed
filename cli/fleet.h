// The machine's facts as fleet tools read them: the text exposition format of Prometheus's node
// exporter (its textfile collector) and one flat JSON object for configuration tools' local facts
// (an Ansible ".fact" file, facter's facts.d, Salt's static grains). Only the answers that have a
// meaning on Linux are written, each once, under a snake_case name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/methods.h"

namespace cli {

// A text fact: valid UTF-8 (a byte that is not becomes U+FFFD), nil, or masked by --sanitize.
struct TextFact {
  const char* key;
  std::optional<std::string> value;
  bool masked = false;
};

// A number fact: nil where the method answered its failure value or is missing.
struct NumberFact {
  const char* key;
  std::optional<double> value;
  bool boolean = false;  // written as true/false in JSON, 1/0 in Prometheus
};

struct FleetFacts {
  std::string version;             // kvx-sysinfo's own
  std::vector<TextFact> info;      // cpu_brand, model, computer_name, system_font
  std::vector<TextFact> identity;  // machine_id, mac_address, platform_uuid, platform_serial, disk_serial
  std::string collectedAs;         // "root" when the effective user is root, else "user"
  std::vector<NumberFact> gauges;  // memory, clock, processors, video memory, GL acceleration
  bool sanitized = false;
};

// Calls the methods that the facts come from (those the module lacks are nil). The MAC address
// and the platform UUID are written in lower case, as the node exporter, Ansible and facter write
// them; the methods' own answers (and the other formats) keep the platform's upper case.
// `effectiveUid` decides collectedAs.
FleetFacts gatherFleetFacts(const std::vector<Method>& methods, bool sanitize, unsigned effectiveUid);

// The text exposition format: one HELP and TYPE per family, families and labels in name order,
// numbers as the node exporter writes them, no timestamps. A nil answer leaves its label or
// sample out; with --sanitize the identity family and the masked labels are left out.
std::string prometheusText(const FleetFacts& facts);

// One flat JSON object: nil is null, a masked answer "<masked>", booleans true/false.
std::string factsJson(const FleetFacts& facts);

// A number as Go's strconv writes it in 'g' form with the shortest precision, which is how the
// node exporter serves every sample: 15, 0.5, 2.596e+09.
std::string goNumber(double value);

}  // namespace cli
