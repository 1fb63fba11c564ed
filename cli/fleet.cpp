#include "cli/fleet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/explain.h"
#include "cli/render.h"
#include "kvx_version.h"

namespace cli {

namespace {

// The text with every byte that does not begin or continue a valid UTF-8 character (strictly: no
// overlong forms, surrogates or code points past U+10FFFF) replaced by U+FFFD.
std::string validUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t length = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    bool ok = length != 0 && i + length <= s.size();
    for (size_t k = 1; ok && k < length; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && length >= 3) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
      if (c == 0xE0) ok = next >= 0xA0;
      else if (c == 0xED) ok = next <= 0x9F;
      else if (c == 0xF0) ok = next >= 0x90;
      else if (c == 0xF4) ok = next <= 0x8F;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(s.substr(i, length));
    i += length;
  }
  return out;
}

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct Asker {
  const std::vector<Method>& methods;
  bool sanitize;

  const Method* method(const char* name) const {
    std::optional<size_t> i = find(methods, name);
    return i ? &methods[*i] : nullptr;
  }

  TextFact text(const char* key, const char* name, bool lowerCase = false) const {
    TextFact fact{key, std::nullopt};
    const Method* m = method(name);
    if (!m || m->declaration.type != "string") return fact;
    hostemu::Answer a = hostemu::call(*m->row, m->declaration);
    std::optional<std::string> bare = bareAnswer(Shown{a, false});
    if (!bare) return fact;
    const Explanation* e = explanationOf(m->name);
    if (sanitize && e && e->identifying) {
      fact.masked = true;
      return fact;
    }
    fact.value = validUtf8(lowerCase ? lowerAscii(*bare) : *bare);
    return fact;
  }

  // A figure; nil when it is not a positive finite number (the methods' failure values).
  NumberFact positive(const char* key, const char* name) const {
    NumberFact fact{key, std::nullopt};
    const Method* m = method(name);
    if (!m) return fact;
    hostemu::Answer a = hostemu::call(*m->row, m->declaration);
    double value;
    if (a.type == "double") value = a.real;
    else if (a.type == "integer" || a.type == "int64") value = static_cast<double>(a.integer);
    else return fact;
    if (std::isfinite(value) && value > 0) fact.value = value;
    return fact;
  }

  NumberFact boolean(const char* key, const char* name) const {
    NumberFact fact{key, std::nullopt, true};
    const Method* m = method(name);
    if (!m || m->declaration.type != "boolean") return fact;
    fact.value = hostemu::call(*m->row, m->declaration).integer ? 1 : 0;
    return fact;
  }
};

}  // namespace

FleetFacts gatherFleetFacts(const std::vector<Method>& methods, bool sanitize, unsigned effectiveUid) {
  Asker ask{methods, sanitize};
  FleetFacts f;
  f.version = KVX_VERSION;
  f.sanitized = sanitize;
  f.info = {ask.text("cpu_brand", "CPUBrandString"), ask.text("model", "MacModel"),
            ask.text("computer_name", "ComputerName"), ask.text("system_font", "SystemFont")};
  f.identity = {ask.text("machine_id", "MachineID"), ask.text("mac_address", "MACAddressString", true),
                ask.text("platform_uuid", "MacUUID", true), ask.text("platform_serial", "MacSerialNumber"),
                ask.text("disk_serial", "HardDiscSerial")};
  // An address of zeros is no address (the neutral answer where the interface gives none).
  TextFact& mac = f.identity[1];
  if (mac.value && *mac.value == "00:00:00:00:00:00") mac.value.reset();
  f.collectedAs = effectiveUid == 0 ? "root" : "user";
  f.gauges = {ask.positive("memory_physical_bytes", "PhysicalRAM"), ask.positive("cpu_frequency_hertz", "CPUSpeed"),
              ask.positive("processors", "ProcessorCount"), ask.positive("video_memory_bytes", "MacVRAMSize"),
              ask.boolean("gl_hardware_accelerated", "MacHasHardwareAcceleratedCoreImage")};
  return f;
}

std::string goNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  if (value == 0) return "0";
  // The fewest significant digits that read back as the same value (the CLI runs in the C
  // locale; the oldest C++ runtime it is built with has no floating-point std::to_chars).
  char buf[64];
  int digits = 1;
  for (; digits <= 17; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  std::string scientific = buf;
  int exponent = std::atoi(scientific.c_str() + scientific.find('e') + 1);
  // The shortest form is written with an exponent below 1e-4 and from 1e6 on.
  if (exponent < -4 || exponent >= 6) return scientific;
  std::snprintf(buf, sizeof buf, "%.*f", std::max(0, digits - 1 - exponent), value);
  return buf;
}

std::string factsJson(const FleetFacts& f) {
  std::string out = "{\n  \"version\": " + jsonString(f.version);
  auto text = [&](const TextFact& t) {
    out += ",\n  \"" + std::string(t.key) + "\": ";
    out += t.masked ? "\"<masked>\"" : t.value ? jsonString(*t.value) : "null";
  };
  for (const TextFact& t : f.info) text(t);
  for (const TextFact& t : f.identity) text(t);
  out += ",\n  \"collected_as\": " + jsonString(f.collectedAs);
  for (const NumberFact& n : f.gauges) {
    out += ",\n  \"" + std::string(n.key) + "\": ";
    if (!n.value) out += "null";
    else if (n.boolean) out += *n.value != 0 ? "true" : "false";
    else out += number(*n.value);
  }
  return out + "\n}\n";
}

}  // namespace cli
