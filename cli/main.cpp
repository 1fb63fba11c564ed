// kvx-sysinfo: loads the SystemInformationKVX bundle through the host emulator and prints the
// answer of every method it registers, or of the methods named.
#include <iconv.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostemu/hostemu.h"

namespace {

const char kUsage[] =
    "usage: kvx-sysinfo [--method NAME]... [--json] [--plugin PATH] [--help]\n"
    "\n"
    "Loads the SystemInformationKVX plug-in and prints each method's declaration and answer on\n"
    "this machine, in the order the plug-in registers them.\n"
    "\n"
    "  --method NAME  print only this method (repeatable; the name as in its declaration)\n"
    "  --json         print the answers as a JSON array\n"
    "  --plugin PATH  load this bundle folder or shared object instead of the one built beside\n"
    "                 this program\n"
    "  --help         show this text\n";

std::string defaultBundle() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "SystemInformationKVX.bundle";
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.find_last_of('/') + 1);
  return dir + "SystemInformationKVX.bundle";
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Mac Roman text converted to UTF-8 for display; bytes that do not convert are shown as '?'.
std::string fromMacRoman(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) return bytes;
  std::string out;
  std::vector<char> in(bytes.begin(), bytes.end());
  char* src = in.data();
  size_t left = in.size();
  while (left > 0) {
    char buf[256];
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out += '?';
      ++src;
      --left;
    }
  }
  iconv_close(cd);
  return out;
}

// The answer as text for a person: nil, numbers, booleans, text, or raw bytes in hex.
std::string display(const hostemu::Answer& a) {
  char buf[64];
  if (a.type == "double") {
    std::snprintf(buf, sizeof buf, "%.17g", a.real);
    return buf;
  }
  if (a.type == "boolean") return a.integer ? "true" : "false";
  if (a.type == "integer" || a.type == "int64") return std::to_string(a.integer);
  if (a.isNil) return "nil";
  if (a.tagged && a.encoding == 0xFFFF) return "bytes " + hex(a.bytes);
  if (a.tagged && a.encoding == 0) return fromMacRoman(a.bytes);
  return a.bytes;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string jsonValue(const hostemu::Answer& a) {
  if (a.type == "string") {
    if (a.isNil) return "null";
    if (a.tagged && a.encoding == 0xFFFF) return jsonString(hex(a.bytes));
    return jsonString(display(a));
  }
  if (a.type == "double") {
    if (a.real != a.real) return "null";
  }
  return display(a);
}

std::string encodingName(const hostemu::Answer& a) {
  if (a.type != "string" || a.isNil) return "";
  if (!a.tagged) return "untagged";
  switch (a.encoding) {
    case 0: return "macroman";
    case 0x0600: return "ascii";
    case 0x08000100: return "utf-8";
    case 0xFFFF: return "bytes";
    default: return std::to_string(a.encoding);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted;
  bool json = false;
  std::string plugin = defaultBundle();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--json") {
      json = true;
    } else if ((arg == "--method" || arg == "--plugin") && i + 1 < argc) {
      (arg == "--method" ? wanted.emplace_back(argv[++i]) : plugin = argv[++i]);
    } else {
      std::fprintf(stderr, "kvx-sysinfo: unknown or incomplete option '%s' (see --help)\n", arg.c_str());
      return 2;
    }
  }

  std::string error;
  auto bundle = hostemu::Plugin::load(plugin, error);
  if (!bundle) {
    std::fprintf(stderr, "kvx-sysinfo: %s\n", error.c_str());
    return 1;
  }
  bundle->start();
  hostemu::Host& host = hostemu::host();
  if (host.modules.empty()) {
    std::fprintf(stderr, "kvx-sysinfo: plug-in %s registered no module\n", plugin.c_str());
    return 1;
  }
  const REALmoduleDefinition* module = host.modules.front();

  std::vector<const REALmethodDefinition*> rows;
  for (REALword i = 0; i < module->methodCount; ++i) {
    const REALmethodDefinition& row = module->methods[i];
    if (wanted.empty()) {
      rows.push_back(&row);
      continue;
    }
    for (const std::string& name : wanted)
      if (hostemu::parseDeclaration(row.declaration).name == name) rows.push_back(&row);
  }
  for (const std::string& name : wanted) {
    bool found = false;
    for (const REALmethodDefinition* row : rows) found = found || hostemu::parseDeclaration(row->declaration).name == name;
    if (!found) {
      std::fprintf(stderr, "kvx-sysinfo: module %s has no method named '%s'\n", module->name, name.c_str());
      return 1;
    }
  }

  if (json) std::printf("[\n");
  size_t widest = 0;
  // Answers line up after the declarations; the one very long declaration runs past the column.
  for (const REALmethodDefinition* row : rows) widest = std::max(widest, std::min<size_t>(48, std::strlen(row->declaration)));
  for (size_t i = 0; i < rows.size(); ++i) {
    hostemu::Answer a = hostemu::call(*rows[i]);
    hostemu::Declaration d = hostemu::parseDeclaration(rows[i]->declaration);
    if (json) {
      std::printf("  {\"name\": %s, \"declaration\": %s, \"type\": %s, \"value\": %s", jsonString(d.name).c_str(),
                  jsonString(rows[i]->declaration).c_str(), jsonString(d.type).c_str(), jsonValue(a).c_str());
      if (!encodingName(a).empty()) std::printf(", \"encoding\": %s", jsonString(encodingName(a)).c_str());
      std::printf("}%s\n", i + 1 < rows.size() ? "," : "");
    } else {
      std::printf("%-*s  %s\n", static_cast<int>(widest), rows[i]->declaration, display(a).c_str());
    }
  }
  if (json) std::printf("]\n");
  if (host.liveStrings() != 0) {
    std::fprintf(stderr, "kvx-sysinfo: %zu host strings were left alive\n", host.liveStrings());
    return 1;
  }
  return 0;
}
