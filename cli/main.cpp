// kvx-sysinfo: loads the SystemInformationKVX bundle through the host emulator and prints the
// answer of every method it registers, or of the methods named.
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/explain.h"
#include "cli/fleet.h"
#include "cli/methods.h"
#include "cli/output.h"
#include "cli/render.h"
#include "hostemu/hostemu.h"
#include "kvx_version.h"

namespace {

namespace fs = std::filesystem;

// Printed as it stands by --help. An option added to kOptions or kShortOptions needs its line here
// as well, and the statuses at the end have to agree with Exit.
const char kHelp[] =
    "usage: kvx-sysinfo [OPTION]... [--] [METHOD]...\n"
    "\n"
    "Prints what the SystemInformationKVX plug-in answers on this machine: each\n"
    "method's declaration and answer, in table order; or only the METHODs named,\n"
    "in the order asked, each once. Case and spaces in names do not matter.\n"
    "\n"
    "  -m, --method=NAME  answer this method (repeatable; the same as a METHOD)\n"
    "  -l, --list         print the method names, without calling the methods\n"
    "  -e, --explain      say why each answer is what it is: where it comes from\n"
    "                     on Linux, whether Linux fixes it, when it is nil, 0 or\n"
    "                     -1, and what only root can read; with --list, say in\n"
    "                     one line what each method answers\n"
    "  -j, -J, --json     print a JSON array with one object per method\n"
    "      --value        print only the answer of the one METHOD named, for\n"
    "                     scripts: text as it is; nil prints nothing (status 3)\n"
    "      --live         leave out the answers that Linux fixes, marked '(fixed\n"
    "                     on Linux)': only what this machine answered\n"
    "  -s, --sanitize     mask identifiers (user, computer, host and domain\n"
    "                     names, serial numbers, UUID, MAC address, MachineID)\n"
    "                     so that the output can be shared\n"
    "  -f, --format=FORMAT\n"
    "                     text (the default); json (as --json); prometheus: the\n"
    "                     node exporter's textfile format; facts: one flat JSON\n"
    "                     object for an Ansible .fact file, facter's facts.d or\n"
    "                     Salt's grains. These two hold the facts Linux gives.\n"
    "  -o, --output=FILE  write to a new file in FILE's folder, renamed over FILE\n"
    "                     when whole: a reader never sees half a file\n"
    "  -p, --plugin=PATH  load this bundle folder or shared object instead\n"
    "  -V, --version      print the version and exit\n"
    "  -h, --help         print this text and exit\n"
    "\n"
    "Finding a method: 'kvx-sysinfo --list --explain' gives every name with its\n"
    "meaning; a METHOD that names no method answers the methods that have it in\n"
    "their names or meanings ('kvx-sysinfo disk'), saying so in a first line.\n"
    "\n"
    "Answers as text: nil; true, false; numbers (inf, -inf, nan), clocks and\n"
    "sizes with their unit beside them; \"text\" with the escapes \\\" \\\\ \\t \\n \\r\n"
    "\\xHH \\u00HH; bytes 00 FF for raw bytes; <masked>; <unknown type> for a\n"
    "method whose result type the CLI cannot call.\n"
    "\n"
    "Exit status: 0 success; 1 the bundle cannot be found or loaded, registers no\n"
    "module, the output cannot be written, or --value cannot call the method;\n"
    "2 a usage error (unknown option or method, a missing or needless argument,\n"
    "options that do not go together); 3 --value of a nil answer.\n";

// These options have no short letter. Their values start at 256, above any character, so neither
// the switch in parse nor longOption can confuse them with a letter.
enum : int { kValue = 256, kLive };

// With a null flag, getopt_long returns the last column, so a long option and its letter reach the
// same case in parse. The row of nulls ends the table for getopt_long and for longOption.
const option kOptions[] = {
    {"method", required_argument, nullptr, 'm'},
    {"list", no_argument, nullptr, 'l'},
    {"explain", no_argument, nullptr, 'e'},
    {"json", no_argument, nullptr, 'j'},
    {"value", no_argument, nullptr, kValue},
    {"sanitize", no_argument, nullptr, 's'},
    {"plugin", required_argument, nullptr, 'p'},
    {"version", no_argument, nullptr, 'V'},
    {"format", required_argument, nullptr, 'f'},
    {"output", required_argument, nullptr, 'o'},
    {"help", no_argument, nullptr, 'h'},
    {"live", no_argument, nullptr, kLive},
    {nullptr, 0, nullptr, 0},
};
// Leading "-": method names after the options come in the order given, among any --method;
// ":": a missing argument is told apart from an unknown option. -J is lsblk's and lscpu's --json.
const char kShortOptions[] = "-:m:lejJsp:Vhf:o:";

struct Options {
  // The names as typed, in order and with repeats; select drops the repeats.
  std::vector<std::string> wanted;
  bool list = false, explain = false, json = false, value = false, sanitize = false;
  bool help = false, version = false;
  bool live = false;  // the answers that Linux does not fix, alone
  std::string plugin;
  // Empty stands for not given, so "--format=" acts like the default text and "--output=" writes
  // to standard output.
  std::string format, output;           // --format, --output
  // Used only for the hint that closes a whole text dump; error messages carry the fixed name
  // kvx-sysinfo.
  std::string program = "kvx-sysinfo";  // as it was invoked
};

// Beside an answer that Linux fixes.
const char kFixedMark[] = "(fixed on Linux)";

enum Exit : int { kOk = 0, kRuntime = 1, kUsage = 2, kNil = 3 };

// Hands the status back, so that a caller can report and leave in one statement: return fail(...).
int fail(int status, const std::string& message) {
  std::fprintf(stderr, "kvx-sysinfo: %s\n", message.c_str());
  return status;
}

int usageError(const std::string& message) { return fail(kUsage, message + " (see kvx-sysinfo --help)"); }

// Finds the table row whose returned value is val. Null tells parse that val belongs to no known
// option, as for an unknown letter.
const option* longOption(int val) {
  for (const option* o = kOptions; o->name; ++o)
    if (o->val == val) return o;
  return nullptr;
}

// The option as the user wrote it, without any "=value".
std::string written(const char* arg) {
  std::string s = arg ? arg : "";
  // "--method=CPU" gives "--method"; without a "=" find gives npos and the whole word is kept.
  return s.substr(0, s.find('='));
}

// --format: json is --json; prometheus and facts write a fixed set of facts, so they take no
// METHOD and go with no other output option.
int parseFormat(Options& o) {
  if (o.format.empty() || o.format == "text")
    return o.format == "text" && o.json ? usageError("--format=text does not go with --json") : kOk;
  // From here on json is only a flag, so the printing code has to test o.json alone and never this
  // format's name.
  if (o.format == "json") return (o.json = true), kOk;
  if (o.format != "prometheus" && o.format != "facts")
    return usageError("unknown format '" + cli::escapedText(o.format) + "': text, json, prometheus or facts");
  // --sanitize, --output and --plugin are absent from this test and remain usable with the two
  // fleet formats.
  if (o.list || o.explain || o.json || o.value || o.live || !o.wanted.empty())
    return usageError("--format=" + o.format +
                      " takes no METHOD and does not go with --list, --explain, --json, --value or --live");
  return kOk;
}

// Parses the command line; a usage error is reported and its exit status returned.
int parse(int argc, char** argv, Options& o) {
  if (argc > 0 && argv[0] && *argv[0]) o.program = argv[0];
  // Silences getopt's own messages; the cases below word each error themselves, so it is printed
  // once and in one style.
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kOptions, nullptr)) != -1) {
    switch (c) {
      // The leading "-" in kShortOptions makes getopt return 1 for a plain word, so METHODs and
      // --method values join one list in the order typed.
      case 1:
      case 'm': o.wanted.emplace_back(optarg); break;
      case 'l': o.list = true; break;
      case 'e': o.explain = true; break;
      case 'j':
      case 'J': o.json = true; break;
      case kValue: o.value = true; break;
      case kLive: o.live = true; break;
      case 's': o.sanitize = true; break;
      case 'p': o.plugin = optarg; break;
      case 'f': o.format = optarg; break;
      case 'o': o.output = optarg; break;
      case 'V': o.version = true; break;
      case 'h': o.help = true; break;
      case ':': {
        const option* opt = longOption(optopt);
        // The option that lacks its argument is in the last word read. A long one is quoted as the
        // user typed it, even when shortened. A letter may sit in a group, so it is rebuilt from
        // optopt: "-lm" is reported as "-m".
        std::string name = written(argv[optind - 1]);
        if (name.rfind("--", 0) != 0 && opt) name = std::string("-") + static_cast<char>(optopt);
        return usageError("option '" + name + "' needs an argument");
      }
      default:
        // getopt returns "?" for several errors, told apart by optopt. "--list=3" leaves the known
        // value 'l' with a word that begins with "--": a needless argument. "-x" leaves the
        // unknown letter. An unknown or ambiguous long option leaves 0, so the word itself is
        // quoted.
        if (optopt != 0 && longOption(optopt) && std::strncmp(argv[optind - 1], "--", 2) == 0)
          return usageError("option '" + written(argv[optind - 1]) + "' takes no argument");
        if (optopt != 0) return usageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        return usageError("unknown or ambiguous option '" + written(argv[optind - 1]) + "'");
    }
  }
  // Whatever follows "--" is a METHOD, even when it begins with a hyphen.
  for (int i = optind; i < argc; ++i) o.wanted.emplace_back(argv[i]);
  // Conflicts are looked for once the whole line is read, so the order of the options does not
  // matter. They are reported even beside --help, since run, which prints the help, starts only
  // after parse has succeeded.
  if (o.value && (o.list || o.explain || o.json))
    return usageError("--value does not go with --list, --explain or --json");
  if (o.value && o.live) return usageError("--value does not go with --live");
  if (o.value && o.wanted.size() != 1) return usageError("--value needs exactly one METHOD");
  return parseFormat(o);
}

// Flushes and closes standard output; a write that failed on the way is reported.
int finish(int status) {
  // Output is buffered, so a full disk may show only at this flush. errno is kept at once, before
  // a later call can change it.
  int flushed = std::fflush(stdout);
  int error = flushed != 0 ? errno : 0;
  // ferror also catches a write that failed earlier. Its errno is long gone by now, so error stays
  // 0 and the message falls back to "write error".
  bool failed = flushed != 0 || std::ferror(stdout);
  // Closing can report a failure that the flush did not. It is recorded only when nothing failed
  // before, so that the first cause is the one printed.
  if (std::fclose(stdout) != 0 && !failed) {
    failed = true;
    error = errno;
  }
  // A failed write replaces whatever status came in, including an earlier error's.
  if (failed)
    return fail(kRuntime, std::string("cannot write the output: ") + (error ? std::strerror(error) : "write error"));
  return status;
}

std::string executableFolder() {
  std::error_code ec;
  // The link leads to the running program's file even when it was started through PATH or a
  // symbolic link. Without /proc the answer is ".", and the bundle is then looked for relative to
  // the working folder.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : self.parent_path().string();
}

bool isFile(const std::string& path) {
  std::error_code ec;
  // The overload with an error code does not throw: a missing or unreachable path is simply false.
  return fs::is_regular_file(path, ec);
}

// The bundle to load: --plugin's (relative to the working folder), else the installed one beside
// this program's folder, else the one built beside this program.
int locateBundle(const Options& o, std::string& bundle) {
  // A bundle named by the user is taken without a look at the disk. If it is missing, loading it
  // fails with its own message; the search never moves on to the standard places.
  if (!o.plugin.empty()) {
    std::error_code ec;
    fs::path p = fs::absolute(o.plugin, ec);
    bundle = ec ? o.plugin : p.string();
    return kOk;
  }
  std::string here = executableFolder();
  // The order is the preference: the first candidate whose code file exists wins. lexically_normal
  // folds any ".." by text alone, which also keeps the path in the error message readable.
  const std::string candidates[] = {(fs::path(here) / KVX_BUNDLE_FROM_BIN).lexically_normal().string(),
                                    (fs::path(here) / KVX_BUNDLE_NAME).string()};
  for (const std::string& c : candidates) {
    // The test is on the file that codePath gives for the bundle, so a folder without its code is
    // passed over.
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
  // The table describes one module only. Another module loaded with --plugin may have a method of
  // the same name, and its answer must not get this table's words. Callers take null as no
  // explanation, no unit and no fixed mark.
  if (!module.name || std::strcmp(module.name, "SystemInformationKVX") != 0) return nullptr;
  return cli::explanationOf(m.name);
}

// In the table an empty field means that nothing applies, which JSON shows as a bare null instead
// of "".
std::string jsonOrNull(const std::string& s) { return s.empty() ? "null" : cli::jsonString(s); }

std::string jsonExplanation(const cli::Explanation* e) {
  // The text begins with a comma because it is put behind the members already printed, inside the
  // same object.
  if (!e) return ", \"explanation\": null";
  return ", \"explanation\": {\"source\": " + cli::jsonString(std::string(e->source)) +
         ", \"fixed\": " + jsonOrNull(std::string(e->fixed)) + ", \"neutral\": " + jsonOrNull(std::string(e->neutral)) +
         ", \"root\": " + jsonOrNull(std::string(e->root)) +
         ", \"thisMachine\": " + jsonOrNull(cli::machineNote(e->probe)) + "}";
}

// The width to wrap explanations at: COLUMNS, else the terminal's, else 80 (as util-linux does).
size_t outputWidth() {
  // COLUMNS counts only when all of it is a positive number: "", "0" and "80x" fall through to the
  // terminal. Values are held between 40 and 1000, so 20 gives 40 and 5000 gives 1000.
  if (const char* columns = std::getenv("COLUMNS")) {
    char* end = nullptr;
    long n = std::strtol(columns, &end, 10);
    if (end != columns && *end == '\0' && n > 0) return static_cast<size_t>(std::clamp(n, 40L, 1000L));
  }
  winsize ws{};
  // A pipe or a file is no terminal, so the output there is wrapped at 80 unless COLUMNS says
  // otherwise. A terminal that reports 0 columns gets 80 as well.
  if (::isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
    return std::clamp<size_t>(ws.ws_col, 40, 1000);
  return 80;
}

void printTextExplanation(const cli::Explanation* e, size_t width) {
  if (!e) {
    std::printf("    (no explanation for this method)\n");
    return;
  }
  // Empty parts are skipped by the loop below. Continuation lines are indented by 13: four spaces,
  // the label in eight columns ("neutral:" just fits) and one space.
  const std::pair<const char*, std::string> lines[] = {
      {"source", std::string(e->source)}, {"fixed", std::string(e->fixed)},     {"neutral", std::string(e->neutral)},
      {"root", std::string(e->root)},     {"here", cli::machineNote(e->probe)},
  };
  for (const auto& [label, text] : lines)
    if (!text.empty())
      std::printf("    %-8s %s\n", (std::string(label) + ":").c_str(),
                  cli::wrapped(cli::escapedText(text), 13, width).c_str());
}

// Each name with its one-line meaning, the meanings in a column (after a name too long for it,
// on the next line).
void printMeanings(const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen, size_t width) {
  size_t column = 0;
  // The column follows the longest name but stops at 34, so that one long name does not push every
  // meaning to the right. A longest name of 20 puts the meanings at column 22; one of 40 puts them
  // at 36, and that name gets a line of its own.
  for (const cli::Method* m : chosen) column = std::max(column, std::min<size_t>(34, m->name.size()));
  column += 2;
  for (const cli::Method* m : chosen) {
    const cli::Explanation* e = explanation(module, *m);
    std::string name = cli::escapedText(m->name);
    std::string meaning = cli::wrapped(e ? std::string(e->meaning) : "(no explanation for this method)", column, width);
    if (name.size() + 2 > column)
      std::printf("%s\n%*s%s\n", name.c_str(), static_cast<int>(column), "", meaning.c_str());
    else std::printf("%-*s%s\n", static_cast<int>(column), name.c_str(), meaning.c_str());
  }
}

// Whether Linux fixes the method's answer (the same on every Linux machine).
bool fixedOnLinux(const REALmoduleDefinition& module, const cli::Method& m) {
  const cli::Explanation* e = explanation(module, m);
  // A method without an explanation counts as not fixed, so --live keeps it.
  return e && !e->fixed.empty();
}

// "\"clock\" matches 2 methods by name or meaning: BusSpeed, CPUSpeed".
std::string foundLine(const std::string& word, const std::vector<const cli::Method*>& found) {
  std::string line = "\"" + cli::escapedText(word) + "\" matches " + std::to_string(found.size()) +
                     (found.size() == 1 ? " method" : " methods") + " by name or meaning:";
  for (size_t k = 0; k < found.size(); ++k) line += (k ? ", " : " ") + cli::escapedText(found[k]->name);
  return line;
}

// The methods asked for, each once, in the order asked; all of them when none is named. A name
// that names no method stands for the methods that have it in their names or meanings (except
// with --value, which answers one method exactly); `found` says which word matched which.
int select(const Options& o, const REALmoduleDefinition& module, const std::vector<cli::Method>& methods,
           std::vector<const cli::Method*>& chosen, std::vector<std::string>& found) {
  // Compares pointers into methods, which are unique to a method: the same one reached through two
  // spellings, or through a name and a search, is added once. The vector must not grow or move
  // while chosen is in use.
  auto add = [&chosen](const cli::Method* m) {
    if (std::find(chosen.begin(), chosen.end(), m) == chosen.end()) chosen.push_back(m);
  };
  if (o.wanted.empty()) {
    for (const cli::Method& m : methods) chosen.push_back(&m);
    return kOk;
  }
  auto meaning = [&module](const cli::Method& m) {
    const cli::Explanation* e = explanation(module, m);
    return e ? std::string(e->meaning) : std::string();
  };
  for (const std::string& name : o.wanted) {
    // An exact name wins over a search, so a name that is also part of longer names answers that
    // one method alone.
    std::optional<size_t> i = cli::find(methods, name);
    std::vector<const cli::Method*> hits;
    if (!i && !o.value) hits = cli::search(methods, name, meaning);
    // A word that was searched for leaves a line in found, so the user can see why methods that
    // were not named appear.
    if (!hits.empty()) {
      found.push_back(foundLine(name, hits));
      for (const cli::Method* m : hits) add(m);
      continue;
    }
    // Neither a name nor a search matched. The first such word ends the run with a usage error
    // before any method is called, even if earlier words were good.
    if (!i) {
      std::string message = "no method named '" + cli::escapedText(name) + "'";
      std::string near = cli::suggestion(methods, name);
      if (!near.empty()) message += "; did you mean '" + cli::escapedText(near) + "'?";
      std::vector<const cli::Method*> containing = cli::containing(methods, name);
      if (!containing.empty()) {
        // A suggestion has already ended the text with "?", so the ";" is written only without
        // one: "no method named 'x'; names that contain it: ...".
        message += std::string(near.empty() ? ";" : "") + " names that contain it:";
        for (size_t k = 0; k < containing.size(); ++k)
          message += (k ? ", " : " ") + cli::escapedText(containing[k]->name);
        return fail(kUsage, message);
      }
      return fail(kUsage, message + " (kvx-sysinfo --list --explain gives every name)");
    }
    add(&methods[*i]);
  }
  return kOk;
}

void printList(const Options& o, const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen) {
  // Only the plain text form has its own layout; with --json the explanation becomes one more
  // member of each object below.
  if (o.explain && !o.json) return printMeanings(module, chosen, outputWidth());
  if (o.json) std::printf("[\n");
  for (size_t i = 0; i < chosen.size(); ++i) {
    const cli::Method& m = *chosen[i];
    if (o.json) {
      // JSON allows no comma after the last element, so it is left out there. The declaration
      // comes from the row as registered, the type from its parsed form.
      std::printf("  {\"name\": %s, \"declaration\": %s, \"type\": %s%s}%s\n", cli::jsonString(m.name).c_str(),
                  cli::jsonString(m.row->declaration).c_str(), cli::jsonString(m.declaration.type).c_str(),
                  o.explain ? jsonExplanation(explanation(module, m)).c_str() : "", i + 1 < chosen.size() ? "," : "");
    } else {
      std::printf("%s\n", cli::escapedText(m.name).c_str());
    }
  }
  if (o.json) std::printf("]\n");
}

// Prints the answers; with --value, the status tells a nil answer apart from an empty text.
int printAnswers(const Options& o, const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen) {
  size_t width = o.explain ? outputWidth() : 80;
  // Every answer first: the text's column depends on the widest.
  std::vector<hostemu::Answer> answers;
  std::vector<std::pair<std::string, std::string>> rows;
  for (const cli::Method* m : chosen) {
    // Each method is called once. answers and rows are filled in step with chosen, so one index
    // serves all three in the printing loop.
    answers.push_back(hostemu::call(*m->row, m->declaration));
    const cli::Explanation* e = explanation(module, *m);
    rows.emplace_back(cli::escapedText(m->row->declaration),
                      cli::textAnswer(cli::Shown{answers.back(), o.sanitize && e && e->identifying}));
  }
  // The answer lines keep to 80 columns whatever the explanations' width.
  size_t column = cli::answerColumn(rows, 80);
  if (o.json) std::printf("[\n");
  for (size_t i = 0; i < chosen.size(); ++i) {
    const cli::Method& m = *chosen[i];
    const hostemu::Answer& a = answers[i];
    const cli::Explanation* e = explanation(module, m);
    cli::Shown shown{a, o.sanitize && e && e->identifying};
    if (o.value) {
      std::optional<std::string> bare = cli::bareAnswer(shown);
      // bareAnswer gives nothing in two cases, and the type tells them apart: for a string it is
      // nil, which prints nothing and ends with status 3; otherwise the result type is one that
      // cannot be called.
      if (!bare && a.type == "string") return kNil;
      if (!bare)
        return fail(kRuntime, "cannot call " + cli::escapedText(m.name) + ": its result type '" +
                                  cli::escapedText(a.type) + "' is unknown");
      // Written by length and without escapes, so that a zero byte inside the text does not cut it
      // short. The newline is added even to an empty text, which sets that apart from nil.
      std::fwrite(bare->data(), 1, bare->size(), stdout);
      std::fputc('\n', stdout);
    } else if (o.json) {
      std::printf("  {\"name\": %s, \"declaration\": %s, \"type\": %s%s%s}%s\n", cli::jsonString(m.name).c_str(),
                  cli::jsonString(m.row->declaration).c_str(), cli::jsonString(m.declaration.type).c_str(),
                  cli::jsonAnswerMembers(shown).c_str(), o.explain ? jsonExplanation(e).c_str() : "",
                  i + 1 < chosen.size() ? "," : "");
    } else {
      std::string unit = cli::unitNote(shown, e ? e->unit : cli::Unit::None);
      // A unit note begins with a separator that is dropped here, as answerLines places the notes
      // itself. The test for empty is needed because substr(1) of an empty string throws.
      std::vector<std::string> notes = {unit.empty() ? unit : unit.substr(1),
                                        fixedOnLinux(module, m) ? kFixedMark : ""};
      std::printf("%s\n", cli::answerLines(rows[i].first, rows[i].second, notes, column, 80).c_str());
      if (o.explain) printTextExplanation(e, width);
    }
  }
  if (o.json) std::printf("]\n");
  return kOk;
}

// Answers that only root can read differ for anyone else: said once, on standard error.
void noteRootOnly(const REALmoduleDefinition& module, const std::vector<const cli::Method*>& chosen) {
  for (const cli::Method* m : chosen) {
    const cli::Explanation* e = explanation(module, *m);
    // The first method with something only root can read is enough: the note describes this
    // process, not the method. The search stops there even when the note is empty, as all later
    // ones would ask the same question.
    if (e && !e->root.empty()) {
      std::string note = cli::rootOnlyNote();
      if (!note.empty()) std::fprintf(stderr, "kvx-sysinfo: %s\n", note.c_str());
      return;
    }
  }
}

// The facts in a fleet format, from the methods they come from.
int printFleet(const Options& o, const std::vector<cli::Method>& methods, const hostemu::Host& host) {
  cli::FleetFacts facts = cli::gatherFleetFacts(methods, o.sanitize, ::geteuid());
  std::string text = o.format == "prometheus" ? cli::prometheusText(facts) : cli::factsJson(facts);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // A host string still alive after the calls is an error. The text is already written by then,
  // but the status tells main not to treat an --output file as good.
  if (host.liveStrings() != 0)
    return fail(kRuntime, std::to_string(host.liveStrings()) + " host strings were left alive");
  return kOk;
}

int run(const Options& o) {
  // Help and version come before the search for the bundle, so they work where no plug-in is
  // installed. A failed write is not looked at here; finish catches it.
  if (o.help) return std::fputs(kHelp, stdout), kOk;
  if (o.version) return std::printf("kvx-sysinfo %s\n", KVX_VERSION), kOk;

  std::string path;
  if (int status = locateBundle(o, path)) return status;
  std::string error;
  auto bundle = hostemu::Plugin::load(path, error);
  if (!bundle) return fail(kRuntime, error);
  bundle->start();
  hostemu::Host& host = hostemu::host();
  // Has to come before front(), which is undefined on an empty list. Only the first registered
  // module is used.
  if (host.modules.empty()) return fail(kRuntime, "plug-in " + path + " registered no module");
  const REALmoduleDefinition& module = *host.modules.front();

  // chosen holds pointers into this vector, so it has to stay alive and unchanged until the
  // printing is done.
  std::vector<cli::Method> methods = cli::methodsOf(module);
  std::vector<const cli::Method*> chosen;
  std::vector<std::string> found;
  if (int status = select(o, module, methods, chosen, found)) return status;
  // parse has refused any METHOD with these formats, so select took every method and found is
  // empty; the fleet code looks up what it needs in methods.
  if (o.format == "prometheus" || o.format == "facts") return printFleet(o, methods, host);
  // With --json these lines go to standard error, because a line before the array would break the
  // JSON on standard output. With --value there are none, since select does not search then.
  for (const std::string& line : found)
    std::fprintf(o.json ? stderr : stdout, "%s\n", cli::wrapped(line, 4, o.explain ? outputWidth() : 80).c_str());
  // Applied after the selection, so a method asked for by name is dropped too when Linux fixes its
  // answer.
  if (o.live)
    chosen.erase(std::remove_if(chosen.begin(), chosen.end(),
                                [&module](const cli::Method* m) { return fixedOnLinux(module, *m); }),
                 chosen.end());
  // Leaves before any method is called, as the help text promises.
  if (o.list) {
    printList(o, module, chosen);
    return kOk;
  }
  if (o.value && o.sanitize) {
    // front() is there: --value requires exactly one METHOD and does not go with --live, so
    // nothing was removed. The refusal comes before the call, so the identifier is not even asked
    // for.
    const cli::Explanation* e = explanation(module, *chosen.front());
    if (e && e->identifying)
      return usageError("--value with --sanitize: " + cli::escapedText(chosen.front()->name) +
                        " is an identifier, which --sanitize masks");
  }
  noteRootOnly(module, chosen);
  int status = printAnswers(o, module, chosen);
  // Checked after all answers are printed and whatever printAnswers returned, so strings left
  // alive turn even a nil answer's status 3 into 1.
  if (host.liveStrings() != 0)
    return fail(kRuntime, std::to_string(host.liveStrings()) + " host strings were left alive");
  // The whole dump as text ends by saying what the mark means and where the reasons are.
  if (status == kOk && o.wanted.empty() && !o.json && !o.value && !o.explain && !methods.empty() &&
      explanation(module, methods.front())) {
    // With --live no marked answer was printed, so the line that explains the mark is left out.
    if (!o.live) std::printf("%s: the same on every Linux machine; --live leaves them out\n", kFixedMark);
    // Within 80 columns too, however long the program's path.
    std::printf(
        "%s\n",
        cli::wrapped("Why an answer is what it is: " + cli::escapedText(o.program) + " --explain NAME", 4, 80).c_str());
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a standard output nothing can be written, and a file the plug-in opens could take
  // its place.
  if (::fcntl(STDOUT_FILENO, F_GETFD) == -1)
    return fail(kRuntime, "cannot write the output: standard output is closed");
  Options o;
  // Parsed before the output file is begun, so a usage error never touches FILE.
  int status = parse(argc, argv, o);
  cli::OutputFile file;  // --output: standard output goes to a new file until it is put in place
  std::string error;
  if (status == kOk && !o.output.empty() && !file.begin(o.output, error)) status = fail(kRuntime, error);
  if (status == kOk) status = run(o);
  // All buffered text has to be out, and any write error known, before file.end decides about the
  // new file. In the other order half a file could be put in place.
  status = finish(status);
  // A nil answer counts as success for the file, which is then put in place empty while the status
  // stays 3. For any other failure end is told not to keep the new file.
  if (!file.end(status == kOk || status == kNil, error)) status = fail(kRuntime, error);
  return status;
}
