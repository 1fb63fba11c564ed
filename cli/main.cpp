// kvx-sysinfo: loads the SystemInformationKVX bundle through the host emulator and prints the
// answer of every method it registers, or of the methods named.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/explain.h"
#include "cli/methods.h"
#include "cli/render.h"
#include "hostemu/hostemu.h"
#include "kvx_version.h"

namespace {

namespace fs = std::filesystem;

const char kHelp[] =
    "usage: kvx-sysinfo [OPTION]... [--] [METHOD]...\n"
    "\n"
    "Loads the SystemInformationKVX plug-in bundle through a host emulator and prints each method's\n"
    "declaration and answer on this machine, in table order; or only the METHODs named, in the order\n"
    "asked, each once. Names match without regard to case or spaces.\n"
    "\n"
    "  -m, --method=NAME   answer this method (repeatable; the same as a METHOD after the options)\n"
    "  -l, --list          print the method names in table order, without calling the methods\n"
    "  -e, --explain       say for each method where the answer comes from on Linux, whether Linux\n"
    "                      fixes it and why, when it is nil, 0 or -1, and what only root can read\n"
    "  -j, --json          print a JSON array with one object per method\n"
    "      --value         print only the answer of the one METHOD named, for shell scripts\n"
    "  -s, --sanitize      mask identifiers (user, computer, host and domain names, serial numbers,\n"
    "                      UUID, MAC address, MachineID) so that the output can be shared\n"
    "  -p, --plugin=PATH   load this bundle folder or shared object instead of the installed one\n"
    "  -V, --version       print the version and exit\n"
    "  -h, --help          print this text and exit\n"
    "\n"
    "Answers as text: nil; true, false; numbers (inf, -inf, nan); \"text\" with the escapes \\\" \\\\ \\t\n"
    "\\n \\r \\xHH \\u00HH; bytes 00 FF for raw bytes; <masked>; <unknown type> for a method whose result\n"
    "type the CLI cannot call. With --value, text is printed as it is and nil as nothing.\n"
    "\n"
    "Exit status: 0 success; 1 the bundle cannot be found or loaded, registers no module, or the\n"
    "output cannot be written; 2 a usage error (unknown option or method, a missing or needless\n"
    "argument, options that do not go together).\n";

enum : int { kValue = 256 };

const option kOptions[] = {
    {"method", required_argument, nullptr, 'm'}, {"list", no_argument, nullptr, 'l'},
    {"explain", no_argument, nullptr, 'e'},      {"json", no_argument, nullptr, 'j'},
    {"value", no_argument, nullptr, kValue},     {"sanitize", no_argument, nullptr, 's'},
    {"plugin", required_argument, nullptr, 'p'}, {"version", no_argument, nullptr, 'V'},
    {"help", no_argument, nullptr, 'h'},         {nullptr, 0, nullptr, 0},
};
// Leading "-": method names after the options come in the order given, among any --method;
// ":": a missing argument is told apart from an unknown option.
const char kShortOptions[] = "-:m:lejsp:Vh";

struct Options {
  std::vector<std::string> wanted;
  bool list = false, explain = false, json = false, value = false, sanitize = false;
  bool help = false, version = false;
  std::string plugin;
};

enum Exit : int { kOk = 0, kRuntime = 1, kUsage = 2 };

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "kvx-sysinfo: %s\n", message.c_str());
  return status;
}

int usageError(const std::string& message) { return fail(kUsage, message + " (see kvx-sysinfo --help)"); }

const option* longOption(int val) {
  for (const option* o = kOptions; o->name; ++o)
    if (o->val == val) return o;
  return nullptr;
}

// The option as the user wrote it, without any "=value".
std::string written(const char* arg) {
  std::string s = arg ? arg : "";
  return s.substr(0, s.find('='));
}

// Parses the command line; a usage error is reported and its exit status returned.
int parse(int argc, char** argv, Options& o) {
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1) {
    switch (c) {
      case 1:
      case 'm': o.wanted.emplace_back(optarg); break;
      case 'l': o.list = true; break;
      case 'e': o.explain = true; break;
      case 'j': o.json = true; break;
      case kValue: o.value = true; break;
      case 's': o.sanitize = true; break;
      case 'p': o.plugin = optarg; break;
      case 'V': o.version = true; break;
      case 'h': o.help = true; break;
      case ':': {
        const option* opt = longOption(optopt);
        std::string name = written(argv[optind - 1]);
        if (name.rfind("--", 0) != 0 && opt) name = std::string("-") + static_cast<char>(optopt);
        return usageError("option '" + name + "' needs an argument");
      }
      default:
        if (optopt != 0 && longOption(optopt) && std::strncmp(argv[optind - 1], "--", 2) == 0)
          return usageError("option '" + written(argv[optind - 1]) + "' takes no argument");
        if (optopt != 0) return usageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return usageError("unknown or ambiguous option '" + written(argv[optind - 1]) + "'");
    }
  }
  for (int i = optind; i < argc; ++i) o.wanted.emplace_back(argv[i]);
  if (o.value && (o.list || o.explain || o.json))
    return usageError("--value does not go with --list, --explain or --json");
  if (o.value && o.wanted.size() != 1) return usageError("--value needs exactly one METHOD");
  return kOk;
}

// Flushes and closes standard output; a write that failed on the way is reported.
int finish(int status) {
  int flushed = std::fflush(stdout);
  int error = flushed != 0 ? errno : 0;
  bool failed = flushed != 0 || std::ferror(stdout);
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  if (failed) return fail(kRuntime, std::string("cannot write the output: ") + (error ? std::strerror(error) : "write error"));
  return status;
}

std::string executableFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

bool isFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The bundle to load: --plugin's (relative to the working folder), else the installed one beside
// this program's folder, else the one built beside this program.
int locateBundle(const Options& o, std::string& bundle) {
  if (!o.plugin.empty()) {
    std::error_code ec;
    fs::path p = fs::absolute(o.plugin, ec);
    bundle = ec ? o.plugin : p.string();
    return kOk;
  }
  std::string here = executableFolder();
  const std::string candidates[] = {(fs::path(here) / KVX_BUNDLE_FROM_BIN).lexically_normal().string(),
                                    (fs::path(here) / KVX_BUNDLE_NAME).string()};
  for (const std::string& c : candidates) {
    if (isFile(hostemu::codePath(c))) {
      bundle = c;
      return kOk;
    }
  }
  return fail(kRuntime, "no SystemInformationKVX bundle at " + candidates[0] + " or " + candidates[1] +
                            "; name one with --plugin PATH");
}

// The explanation of a method of the SystemInformationKVX module, or null.
const cli::Explanation* explanation(const REALmoduleDefinition& module, const cli::Method& m) {
  if (!module.name || std::strcmp(module.name, "SystemInformationKVX") != 0) return nullptr;
  return cli::explanationOf(m.name);
}

std::string jsonOrNull(const std::string& s) { return s.empty() ? "null" : cli::jsonString(s); }

std::string jsonExplanation(const cli::Explanation* e) {
  if (!e) return ", \"explanation\": null";
  return ", \"explanation\": {\"source\": " + cli::jsonString(e->source) + ", \"fixed\": " + jsonOrNull(e->fixed) +
         ", \"neutral\": " + jsonOrNull(e->neutral) + ", \"root\": " + jsonOrNull(e->root) +
         ", \"thisMachine\": " + jsonOrNull(cli::machineNote(e->probe)) + "}";
}

void printTextExplanation(const cli::Explanation* e) {
  if (!e) {
    std::printf("    (no explanation for this method)\n");
    return;
  }
  const std::pair<const char*, std::string> lines[] = {
      {"source", e->source}, {"fixed", e->fixed}, {"neutral", e->neutral},
      {"root", e->root},     {"here", cli::machineNote(e->probe)},
  };
  for (const auto& [label, text] : lines)
    if (!text.empty()) std::printf("    %-8s %s\n", (std::string(label) + ":").c_str(), cli::escapedText(text).c_str());
}

// The methods asked for, each once, in the order asked; all of them when none is named.
int select(const Options& o, const std::vector<cli::Method>& methods, std::vector<const cli::Method*>& chosen) {
  if (o.wanted.empty()) {
    for (const cli::Method& m : methods) chosen.push_back(&m);
    return kOk;
  }
  for (const std::string& name : o.wanted) {
    std::optional<size_t> i = cli::find(methods, name);
    if (!i) {
      std::string near = cli::suggestion(methods, name);
      return usageError("no method named '" + cli::escapedText(name) + "'" +
                        (near.empty() ? "" : "; did you mean '" + cli::escapedText(near) + "'?"));
    }
    const cli::Method* m = &methods[*i];
    if (std::find(chosen.begin(), chosen.end(), m) == chosen.end()) chosen.push_back(m);
  }
  return kOk;
}

void printList(const Options& o, const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen) {
  if (o.json) std::printf("[\n");
  for (size_t i = 0; i < chosen.size(); ++i) {
    const cli::Method& m = *chosen[i];
    if (o.json) {
      std::printf("  {\"name\": %s, \"declaration\": %s, \"type\": %s%s}%s\n", cli::jsonString(m.name).c_str(),
                  cli::jsonString(m.row->declaration).c_str(), cli::jsonString(m.declaration.type).c_str(),
                  o.explain ? jsonExplanation(explanation(module, m)).c_str() : "", i + 1 < chosen.size() ? "," : "");
    } else {
      std::printf("%s\n", cli::escapedText(m.name).c_str());
      if (o.explain) printTextExplanation(explanation(module, m));
    }
  }
  if (o.json) std::printf("]\n");
}

void printAnswers(const Options& o, const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen) {
  size_t widest = 0;
  // Answers line up after the declarations; the one very long declaration runs past the column.
  for (const cli::Method* m : chosen) widest = std::max(widest, std::min<size_t>(48, std::strlen(m->row->declaration)));
  if (o.json) std::printf("[\n");
  for (size_t i = 0; i < chosen.size(); ++i) {
    const cli::Method& m = *chosen[i];
    hostemu::Answer a = hostemu::call(*m.row, m.declaration);
    const cli::Explanation* e = explanation(module, m);
    cli::Shown shown{a, o.sanitize && e && e->identifying};
    if (o.value) {
      if (std::optional<std::string> bare = cli::bareAnswer(shown)) {
        std::fwrite(bare->data(), 1, bare->size(), stdout);
        std::fputc('\n', stdout);
      }
    } else if (o.json) {
      std::printf("  {\"name\": %s, \"declaration\": %s, \"type\": %s%s%s}%s\n", cli::jsonString(m.name).c_str(),
                  cli::jsonString(m.row->declaration).c_str(), cli::jsonString(m.declaration.type).c_str(),
                  cli::jsonAnswerMembers(shown).c_str(), o.explain ? jsonExplanation(e).c_str() : "",
                  i + 1 < chosen.size() ? "," : "");
    } else {
      std::printf("%-*s  %s\n", static_cast<int>(widest), cli::escapedText(m.row->declaration).c_str(),
                  cli::textAnswer(shown).c_str());
      if (o.explain) printTextExplanation(e);
    }
  }
  if (o.json) std::printf("]\n");
}

// Answers that only root can read differ for anyone else: said once, on standard error.
void noteRootOnly(const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen) {
  for (const cli::Method* m : chosen) {
    const cli::Explanation* e = explanation(module, *m);
    if (e && !e->root.empty()) {
      std::string note = cli::rootOnlyNote();
      if (!note.empty()) std::fprintf(stderr, "kvx-sysinfo: %s\n", note.c_str());
      return;
    }
  }
}

int run(const Options& o) {
  if (o.help) return std::fputs(kHelp, stdout), kOk;
  if (o.version) return std::printf("kvx-sysinfo %s\n", KVX_VERSION), kOk;

  std::string path;
  if (int status = locateBundle(o, path)) return status;
  std::string error;
  auto bundle = hostemu::Plugin::load(path, error);
  if (!bundle) return fail(kRuntime, error);
  bundle->start();
  hostemu::Host& host = hostemu::host();
  if (host.modules.empty()) return fail(kRuntime, "plug-in " + path + " registered no module");
  const REALmoduleDefinition& module = *host.modules.front();

  std::vector<cli::Method> methods = cli::methodsOf(module);
  std::vector<const cli::Method*> chosen;
  if (int status = select(o, methods, chosen)) return status;
  if (o.list) {
    printList(o, module, chosen);
    return kOk;
  }
  noteRootOnly(module, chosen);
  printAnswers(o, module, chosen);
  if (host.liveStrings() != 0)
    return fail(kRuntime, std::to_string(host.liveStrings()) + " host strings were left alive");
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a standard output nothing can be written, and a file the plug-in opens could take
  // its place.
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1) return fail(kRuntime, "cannot write the output: standard output is closed");
  Options o;
  int status = parse(argc, argv, o);
  if (status == kOk) status = run(o);
  return finish(status);
}
