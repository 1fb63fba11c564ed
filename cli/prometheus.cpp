// The node exporter's textfile format of the fleet facts.
#include <algorithm>
#include <string_view>

#include "cli/fleet.h"

namespace cli {

namespace {

// A label value as the text format allows it: backslash, double quote and line feed escaped,
// every other character (valid UTF-8) as it is.
std::string labelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// One metric as it will be printed; `samples` holds finished lines, each with its line feed.
struct Family {
  std::string name, help, samples;
};

// An _info family: one sample of value 1 with the labels that have a value, in name order.
Family infoFamily(std::string name, std::string labelledBy, std::vector<TextFact> labels) {
  // `labels` is the function's own copy, so sorting leaves the caller's facts in their order.
  std::sort(labels.begin(), labels.end(),
            [](const TextFact& a, const TextFact& b) { return std::string_view(a.key) < std::string_view(b.key); });
  std::string sample = name;
  // Chooses between the opening brace and a comma, and afterwards tells whether a brace was opened
  // at all: without a single valued label the sample is just the name and " 1".
  bool first = true;
  for (const TextFact& l : labels) {
    if (!l.value) continue;  // nil and masked
    sample += (first ? "{" : ",") + std::string(l.key) + "=\"" + labelValue(*l.value) + "\"";
    first = false;
  }
  if (!first) sample += "}";
  return {std::move(name), "A metric with a constant '1' value labeled by " + labelledBy + ".", sample + " 1\n"};
}

// Any key not listed gets the last text, the one for accelerated imaging, so a new gauge needs its
// own line here.
const char* gaugeHelp(std::string_view key) {
  if (key == "memory_physical_bytes") return "The installed RAM that the kernel manages (PhysicalRAM), in bytes.";
  if (key == "cpu_frequency_hertz") return "The processor's rated clock (CPUSpeed), in hertz.";
  if (key == "processors") return "The online processors (ProcessorCount).";
  if (key == "video_memory_bytes")
    return "The video memory of the last active display that reports it (MacVRAMSize), in bytes.";
  return "1 when hardware-accelerated imaging works on the main display (MacHasHardwareAcceleratedCoreImage), "
         "else 0.";
}

}  // namespace

// Collects the families, sorts them by name and prints each as a HELP line, a TYPE line and its
// sample.
std::string prometheusText(const FleetFacts& f) {
  std::vector<Family> families;
  families.push_back(infoFamily("kvx_sysinfo_build_info", "version from which kvx-sysinfo was built",
                                {TextFact{"version", f.version}}));
  families.push_back(infoFamily("kvx_sysinfo_info", "cpu_brand, model, computer_name and system_font", f.info));
  // Sanitized facts drop the whole identity family, collected_as included, rather than printing it
  // with empty labels.
  if (!f.sanitized) {
    std::vector<TextFact> identity = f.identity;
    identity.push_back(TextFact{"collected_as", f.collectedAs});
    families.push_back(infoFamily("kvx_sysinfo_identity_info",
                                  "machine_id, mac_address, platform_uuid, platform_serial, disk_serial and "
                                  "collected_as (root, or user: then the root-only serial and UUID are missing "
                                  "and machine_id is the one a user gets)",
                                  identity));
  }
  // A gauge without a value gets no family, so neither HELP nor TYPE appears for it and a missing
  // reading is not mistaken for 0.
  for (const NumberFact& n : f.gauges)
    if (n.value)
      families.push_back({"kvx_sysinfo_" + std::string(n.key), gaugeHelp(n.key),
                          "kvx_sysinfo_" + std::string(n.key) + " " + goNumber(*n.value) + "\n"});
  // Runs after the last push, so the output order depends on the names alone: build_info comes
  // before cpu_frequency_hertz, and that before identity_info.
  std::sort(families.begin(), families.end(), [](const Family& a, const Family& b) { return a.name < b.name; });
  std::string out;
  // The info families are typed as gauges too, with their constant value of 1.
  for (const Family& family : families)
    out += "# HELP " + family.name + " " + family.help + "\n# TYPE " + family.name + " gauge\n" + family.samples;
  return out;
}

}  // namespace cli
