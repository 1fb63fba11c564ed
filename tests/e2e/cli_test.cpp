// kvx-sysinfo over the built bundle and over a sample plug-in that answers every kind of value:
// option parsing, exit statuses, naming and selection, text, bare and JSON output, sanitizing,
// locating the bundle, write errors and the version.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli/explain.h"
#include "cli/methods.h"
#include "e2e/json_check.h"
#include "e2e/support.h"
#include "kvx_version.h"

namespace {

namespace fs = std::filesystem;

// Both this path and kSample are pasted unquoted into shell command lines, so neither may hold a
// space or another character that the shell treats specially.
const std::string kCli = KVX_CLI;
// The leading space lets a test append this straight after its arguments, as in "--list" +
// kSample. The completion test, which needs the bare option, cuts it off with substr(1).
const std::string kSample = std::string(" --plugin ") + KVX_SAMPLE_PLUGIN;

// The arguments are shell text. A caller can add its own redirections, and has to quote a method
// name that holds spaces or parentheses.
e2e::Run cli(const std::string& arguments) { return e2e::run(kCli + " " + arguments); }
// Standard error alone, standard output thrown away.
e2e::Run cliErrors(const std::string& arguments) { return e2e::run(kCli + " " + arguments + " 2>&1 >/dev/null"); }

// Line ends are dropped and a final newline adds no empty line, but blank lines in between are
// kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The answer that the text output shows after a declaration (on the next line after a declaration
// too long for the column), or "(missing)".
std::string textAnswerOf(const std::string& out, const std::string& declaration) {
  // The first matching line wins, and continuation lines of a wrapped answer are not joined on. A
  // declaration that is itself wrapped equals no single line and so comes out as "(missing)".
  std::vector<std::string> lines = linesOf(out);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    // A declaration alone on its line has its answer on the next one, which must hold something
    // besides spaces because substr throws at npos. In the other form a space has to follow the
    // declaration, so that it does not match a longer one that begins with the same text.
    if (line == declaration && i + 1 < lines.size()) line = lines[i + 1].substr(lines[i + 1].find_first_not_of(' '));
    else if (line.compare(0, declaration.size(), declaration) != 0 || line.size() <= declaration.size() ||
             line[declaration.size()] != ' ')
      continue;
    else line = line.substr(declaration.size());
    // What is left here is the padding, the answer and any notes on the same line, for example
    // "true (fixed on Linux)". Nothing but spaces gives an empty answer, which differs from
    // "(missing)".
    size_t start = line.find_first_not_of(' ');
    return start == std::string::npos ? "" : line.substr(start);
  }
  return "(missing)";
}

// The space belongs to the mark, so cutting the mark off leaves the bare answer with nothing
// trailing.
const std::string kFixedMark = " (fixed on Linux)";

// An answer without the mark of an answer that Linux fixes.
std::string unmarked(const std::string& shown) {
  // A text shorter than the mark is compared from 0, which keeps the unsigned subtraction from
  // wrapping round. "true (fixed on Linux)" has 21 characters and the mark 17, so the cut is at 4
  // and "true" remains.
  size_t at = shown.size() >= kFixedMark.size() ? shown.size() - kFixedMark.size() : 0;
  return shown.compare(at, std::string::npos, kFixedMark) == 0 ? shown.substr(0, at) : shown;
}

// The declarations that start lines of a text output, in order.
std::vector<std::string> declarationsIn(const std::string& out, const std::vector<cli::Method>& methods) {
  // Going through the lines first gives the order of the output, not that of the methods passed
  // in, so comparing the result with a table also checks the order. A declaration counts when it
  // fills its line or has at least two spaces after it, the smallest gap before the answer column.
  std::vector<std::string> found;
  for (const std::string& line : linesOf(out))
    for (const cli::Method& m : methods)
      if (line == m.row->declaration || line.rfind(std::string(m.row->declaration) + "  ", 0) == 0)
        found.push_back(m.row->declaration);
  return found;
}

// The JSON object line of a method, or empty.
std::string jsonLineOf(const std::string& out, const std::string& name) {
  // The closing quote and the comma are part of the key, so "Twice" does not find the line of
  // "Twice(first, second, count)".
  std::string key = "{\"name\": \"" + name + "\",";
  for (const std::string& line : linesOf(out))
    if (line.find(key) != std::string::npos) return line;
  return {};
}

// The names come from the module as started inside the test process, in the order that methodsOf
// gives. Without a started module the list is empty.
std::vector<std::string> moduleNames() {
  std::vector<std::string> names;
  if (const REALmoduleDefinition* m = e2e::startedModule())
    for (const cli::Method& method : cli::methodsOf(*m)) names.push_back(method.name);
  return names;
}

// Every answer in table order within 80 columns, those that Linux fixes marked as such, then the
// lines that say what the mark means and where the reasons are.
TEST(Cli, PrintsEveryMethodOfTheModule) {
  e2e::Run r = e2e::run(kCli + " 2>/dev/null");
  ASSERT_EQ(r.status, 0) << r.out;
  const REALmoduleDefinition* m = e2e::startedModule();
  ASSERT_NE(m, nullptr);
  std::vector<cli::Method> methods = cli::methodsOf(*m);
  std::vector<std::string> declarations;
  for (const cli::Method& method : methods) declarations.push_back(method.row->declaration);
  // WinProductKey's long declaration is wrapped; the others start their lines.
  std::vector<std::string> shown = declarationsIn(r.out, methods);
  // Index 31 is the overload of WinProductKey that takes parameters, as the --list test also
  // states. A change to the table before that entry means changing the number in both tests.
  declarations.erase(declarations.begin() + 31);
  EXPECT_EQ(shown, declarations);
  std::vector<std::string> lines = linesOf(r.out);
  // The closing lines, the last wrapped where the program's path is long.
  std::string closing = "\n(fixed on Linux): the same on every Linux machine; --live leaves them out\n";
  // The leading newline makes the match begin at the start of a line. Searching from the end finds
  // the closing lines, not an earlier use of the same words.
  size_t at = r.out.rfind(closing);
  ASSERT_NE(at, std::string::npos) << r.out;
  std::string last = r.out.substr(at + closing.size());
  // A line break followed by the four-space continuation indent becomes one space again, so the
  // comparison holds however long the path of the program is. It also checks that nothing comes
  // after this sentence.
  last = std::regex_replace(last, std::regex("\n    "), " ");
  EXPECT_EQ(last, "Why an answer is what it is: " + kCli + " --explain NAME\n");
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  for (const cli::Method& method : methods) {
    // This declaration is wrapped over two lines, where textAnswerOf cannot find it.
    if (method.name == "WinProductKey(path, name, keyStartIndex)") continue;
    std::string answer = textAnswerOf(r.out, method.row->declaration);
    // The two sides must agree in both directions: a fixed answer without the mark fails, and so
    // does a mark on an answer that has no fixed reason. Each method needs an explanation, since
    // the pointer is used unchecked.
    EXPECT_EQ(unmarked(answer) != answer, !cli::explanationOf(method.name)->fixed.empty())
        << method.name << ": " << answer;
  }
  EXPECT_EQ(textAnswerOf(r.out, "OSName as string"), "\"Mac OS X\" (fixed on Linux)");
  EXPECT_EQ(textAnswerOf(r.out, "isMacOSX as Boolean"), "true (fixed on Linux)");
  EXPECT_EQ(textAnswerOf(r.out, "DomainName as string"), "nil (fixed on Linux)");
  // This declaration has 45 characters and runs past column 36, so its answer is read from the
  // line below.
  EXPECT_EQ(textAnswerOf(r.out, "MacHasHardwareAcceleratedCoreImage as boolean").find("(fixed"), std::string::npos);
  // The answers line up in one column, those of long declarations below them.
  std::set<size_t> columns;
  // Each method adds the column at which its answer starts, and the set has to end up with a
  // single member. The loop stops one line early because it looks at the line after the current
  // one.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    for (const cli::Method& method : methods) {
      std::string d = method.row->declaration;
      if (lines[i].rfind(d + "  ", 0) == 0) columns.insert(lines[i].find_first_not_of(' ', d.size()));
      // A wrapped declaration is recognised by a line that begins it, followed by a line indented
      // by exactly four spaces. Its answer is then two lines down, while a declaration that fits
      // on one line has its answer one line down.
      if (lines[i] == d || (d.rfind(lines[i], 0) == 0 && lines[i + 1].rfind("    ", 0) == 0 &&
                            lines[i + 1].find_first_not_of(' ') == 4 && i + 2 < lines.size()))
        columns.insert(lines[i + (lines[i] == d ? 1 : 2)].find_first_not_of(' '));
    }
  // 36 is the column that answerColumn falls back to when a declaration is too wide to set the
  // column, as that of WinProductKey is.
  EXPECT_EQ(columns, std::set<size_t>{36}) << r.out;
}

// --live leaves out the answers that Linux fixes, in every form of output.
TEST(Cli, LiveShowsWhatThisMachineAnswered) {
  const REALmoduleDefinition* m = e2e::startedModule();
  ASSERT_NE(m, nullptr);
  std::vector<cli::Method> methods = cli::methodsOf(*m);
  // The two lists are filled together so that --list can be checked by names and the text output
  // by declarations, both in table order.
  std::vector<std::string> live, liveDeclarations;
  for (const cli::Method& method : methods)
    if (cli::explanationOf(method.name)->fixed.empty()) {
      live.push_back(method.name);
      liveDeclarations.push_back(method.row->declaration);
    }
  // This keeps the comparisons below from passing on an empty or nearly empty selection.
  EXPECT_GT(live.size(), 20u);
  e2e::Run text = e2e::run(kCli + " --live 2>/dev/null");
  ASSERT_EQ(text.status, 0) << text.out;
  EXPECT_EQ(declarationsIn(text.out, methods), liveDeclarations);
  EXPECT_EQ(text.out.find("(fixed on Linux)"), std::string::npos) << text.out;
  e2e::Run list = cli("--list --live");
  EXPECT_EQ(linesOf(list.out), live);
  e2e::Run json = cli("--json --live 2>/dev/null");
  EXPECT_EQ(e2e::JsonChecker::problem(json.out), "");
  // A method is one object with none nested in it, so counting opening braces counts methods. A
  // value that contained a brace would upset the count.
  EXPECT_EQ(static_cast<size_t>(std::count(json.out.begin(), json.out.end(), '{')), live.size());
  // Methods named are left out the same way.
  EXPECT_EQ(linesOf(cli("--live OSName MacModel").out).size(), 1u);
  // The two options are refused together even for MacModel, which is not a fixed answer.
  EXPECT_EQ(cliErrors("--live --value MacModel").status, 2);
}

// The text layout: answers at the column, a declaration too long for it alone on its line, a note
// that does not fit below the answer, a long answer wrapped at spaces.
TEST(Cli, AnswerLinesKeepTheColumnWithinTheWidth) {
  // In the first case the declaration takes 11 characters, so three spaces lead to column 14. The
  // second shows that an empty note adds no extra space. With width 32 the answer ends at 24, and
  // a space and the 18-character note would reach 43, so the note moves below. In the last case
  // the declaration continues at indent 4 and the answer keeps to column 6.
  const struct {
    const char* declaration;
    const char* answer;
    std::vector<std::string> notes;
    size_t column, width;
    const char* lines;
  } cases[] = {
      {"A as double", "2", {"(2 Hz)"}, 14, 80, "A as double   2 (2 Hz)"},
      {"A as double", "2", {"", "(fixed on Linux)"}, 14, 80, "A as double   2 (fixed on Linux)"},
      {"LongName as double", "2", {}, 14, 80, "LongName as double\n              2"},
      {"A as double",
       "4294967295",
       {"(the 32-bit clamp)"},
       14,
       32,
       "A as double   4294967295\n              (the 32-bit clamp)"},
      {"A as string", "\"one two three\"", {}, 14, 24, "A as string   \"one two\n              three\""},
      {"F(a as string, b as integer) as string",
       "nil",
       {},
       6,
       24,
       "F(a as string, b as\n    integer) as string\n      nil"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cli::answerLines(c.declaration, c.answer, c.notes, c.column, c.width), c.lines) << c.declaration;
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // The column is the widest declaration plus a gap of two: 16 + 2 = 18.
  EXPECT_EQ(cli::answerColumn(Rows{{"OSName as string", "nil"}}, 80), 18u);
  EXPECT_EQ(cli::answerColumn(Rows{{std::string(45, 'd'), "false"}, {"B", "nil"}}, 80), 47u);
  // A declaration wider than 46 columns, or an answer that would not fit after the widest: 36.
  EXPECT_EQ(cli::answerColumn(Rows{{std::string(60, 'd'), "nil"}, {"B", "nil"}}, 80), 36u);
  // The column would be 45 + 2 = 47, but 47 + 34 = 81 is one more than the width, so the fallback
  // applies although the declaration itself is narrow enough.
  EXPECT_EQ(cli::answerColumn(Rows{{std::string(45, 'd'), std::string(34, 'a')}}, 80), 36u);
}

// A word that names no method answers the methods that have it in their names or their meanings,
// saying so first; --value stays exact.
TEST(Cli, AWordFindsTheMethodsOfItsMeaning) {
  // The methods stand in the order that both the first line and the answers must follow. "disk" is
  // not part of HardDiscSerial and so has to be found through the meaning, while "PROCESSOR speed"
  // finds names that write the two words joined and in another case.
  const struct {
    const char* word;
    std::vector<std::string> methods;
  } cases[] = {
      {"disk", {"HardDiscSerial"}},
      {"serial", {"MacSerialNumber", "HardDiscSerial"}},
      {"ram", {"PhysicalRAM", "AvailableRAM", "LogicalRAM", "MacVRAMSize"}},
      {"clock",
       {"BusSpeed", "CPUSpeed", "_CurrentProcessorSpeed", "_MaximumProcessorSpeed", "_MinimumProcessorSpeed",
        "_CPUSpeedHz", "_BusSpeed"}},
      {"cpu", {"CPUSpeed", "CPUBrandString", "_GetCPUName", "_CPUSpeedHz", "_CPUCount"}},
      {"PROCESSOR speed", {"_CurrentProcessorSpeed", "_MaximumProcessorSpeed", "_MinimumProcessorSpeed"}},
      {"macmode", {"MacModel"}},
  };
  const REALmoduleDefinition* m = e2e::startedModule();
  ASSERT_NE(m, nullptr);
  std::vector<cli::Method> methods = cli::methodsOf(*m);
  for (const auto& c : cases) {
    // The quotes keep a search of two words together as one argument.
    e2e::Run r = cli("'" + std::string(c.word) + "' 2>/dev/null");
    EXPECT_EQ(r.status, 0) << c.word;
    // The expected line is built from the table, with the singular for one hit: "disk" matches 1
    // method by name or meaning: HardDiscSerial. The names are added in the loop below, separated
    // by commas.
    std::string first = "\"" + std::string(c.word) + "\" matches " + std::to_string(c.methods.size()) +
                        (c.methods.size() == 1 ? " method" : " methods") + " by name or meaning:";
    std::vector<std::string> declarations;
    for (size_t k = 0; k < c.methods.size(); ++k) {
      first += (k ? ", " : " ") + c.methods[k];
      declarations.push_back(e2e::row(c.methods[k])->declaration);
    }
    std::string head;  // the first line with its continuation lines joined
    for (const std::string& line : linesOf(r.out)) {
      // The first line without the four-space indent ends the heading. The very first line is let
      // through because head is still empty at that point.
      if (!head.empty() && line.rfind("    ", 0) != 0) break;
      head += head.empty() ? line : " " + line.substr(4);
    }
    EXPECT_EQ(head, first) << r.out;
    EXPECT_EQ(declarationsIn(r.out, methods), declarations) << r.out;
    for (const std::string& line : linesOf(r.out)) EXPECT_LE(line.size(), 80u) << line;
  }
  // In JSON the line goes to standard error, and standard output stays JSON.
  e2e::Run json = cli("--json disk 2>/dev/null");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(e2e::JsonChecker::problem(json.out), "") << json.out;
  // The run above shows that standard output is pure JSON, and this one reads standard error
  // alone, so together they show which stream carries the line.
  EXPECT_NE(cliErrors("--json disk").out.find("\"disk\" matches 1 method"), std::string::npos);
  // --value answers one method by its exact name.
  EXPECT_EQ(cliErrors("--value disk").status, 2);
  // The same word is answered with status 0 in the loop above when --value is absent.
  EXPECT_EQ(cliErrors("--value macmode").status, 2);
}

TEST(Cli, ShowsEachKindOfAnswerForAPerson) {
  e2e::Run r = cli(kSample);
  ASSERT_EQ(r.status, 0) << r.out;
  // Quotes tell the text "nil" from the answer nil. Control characters and bytes that are not
  // valid in the string's encoding are shown as escapes: the bytes FF FE become \xFF\xFE. The
  // bytes C3 A9 would be one letter in UTF-8 but are escaped in HighAscii, whose text is tagged as
  // ASCII. The backslashes here are doubled for C++, so the program prints \x1B as four
  // characters.
  const std::pair<const char*, const char*> expected[] = {
      {"Roman as string", "\"Caf\xC3\xA9 \xE2\x80\xA2\""},  // Mac Roman shown as UTF-8
      {"Raw as string", "bytes 00 FF 10"},
      {"Nothing as string", "nil"},
      {"NilText as string", "\"nil\""},
      {"Escapes as string", "\"a\\\"b\\\\c\\td\""},
      {"Controls as string", "\"\\x1B[31mred\\x7F\\n\\r\\u0085\""},
      {"NotUtf8 as string", "\"h\\xFF\\xFEst\""},
      {"HighAscii as string", "\"A\\xC3\\xA9\""},
      {"Untagged as string", "\"plain\""},
      {"OtherTag as string", "\"tagged\""},
      {"Twice as string", "\"one\""},
      {"Twice(first as string, second as string, count as integer = 7) as string", "\"two\""},
      {"Half as double", "0.5"},
      {"Infinite as double", "inf"},
      {"NegativeInfinite as double", "-inf"},
      {"NotANumber as double", "nan"},
      {"Yes as boolean", "true"},
      {"Negative as integer", "-7"},
      {"Big as Int64", "1099511627776"},
      {"Colour as Color", "<unknown type>"},
  };
  // The overload of Twice with parameters has a declaration of 72 characters, so its answer is
  // read from the following line.
  for (const auto& [declaration, answer] : expected) EXPECT_EQ(textAnswerOf(r.out, declaration), answer) << declaration;
  for (const std::string& line : linesOf(r.out)) EXPECT_LE(line.size(), 80u) << line;
  // The character has to be unsigned: as a signed char the bytes of UTF-8 text would be negative
  // and fail the comparison with 0x20.
  for (unsigned char c : r.out) EXPECT_TRUE(c >= 0x20 || c == '\n') << "a raw control character reached the output";
}

TEST(Cli, JsonShowsEachKindOfAnswerForAScript) {
  e2e::Run r = cli("--json" + kSample);
  ASSERT_EQ(r.status, 0) << r.out;
  // A piece that ends in a brace also checks that no further key follows, such as a "hex" for text
  // that decoded cleanly. Where decoding fails, each bad byte becomes U+FFFD and "hex" keeps the
  // original bytes. JSON has no infinity or NaN, so those are null with the type still double, and
  // Colour is listed with null although its type cannot be called.
  const std::pair<const char*, const char*> expected[] = {
      {"Roman", "\"value\": \"Caf\xC3\xA9 \xE2\x80\xA2\", \"encoding\": \"macroman\"}"},
      {"Raw", "\"value\": \"00 FF 10\", \"encoding\": \"bytes\"}"},
      {"Nothing", "\"type\": \"string\", \"value\": null}"},
      {"NilText", "\"value\": \"nil\", \"encoding\": \"ascii\"}"},
      {"Escapes", "\"value\": \"a\\\"b\\\\c\\td\", \"encoding\": \"utf-8\"}"},
      {"Controls", "\"value\": \"\\u001B[31mred\\u007F\\n\\r\\u0085\", \"encoding\": \"utf-8\"}"},
      {"NotUtf8", "\"value\": \"h\xEF\xBF\xBD\xEF\xBF\xBDst\", \"encoding\": \"utf-8\", \"hex\": \"68 FF FE 73 74\"}"},
      {"HighAscii", "\"value\": \"A\xEF\xBF\xBD\xEF\xBF\xBD\", \"encoding\": \"ascii\", \"hex\": \"41 C3 A9\"}"},
      {"Untagged", "\"value\": \"plain\", \"encoding\": \"untagged\"}"},
      {"OtherTag", "\"value\": \"tagged\", \"encoding\": \"513\"}"},
      {"Twice", "\"value\": \"one\""},
      {"Twice(first, second, count)", "\"value\": \"two\""},
      {"Half", "\"type\": \"double\", \"value\": 0.5}"},
      {"Infinite", "\"type\": \"double\", \"value\": null}"},
      {"NegativeInfinite", "\"type\": \"double\", \"value\": null}"},
      {"NotANumber", "\"type\": \"double\", \"value\": null}"},
      {"Yes", "\"value\": true}"},
      {"Negative", "\"value\": -7}"},
      {"Big", "\"type\": \"int64\", \"value\": 1099511627776}"},
      {"Colour", "\"declaration\": \"Colour as Color\", \"type\": \"color\", \"value\": null}"},
  };
  // Searching within the method's own line keeps a piece from being found in the answer of another
  // method.
  for (const auto& [name, piece] : expected)
    EXPECT_NE(jsonLineOf(r.out, name).find(piece), std::string::npos) << name << "\n" << jsonLineOf(r.out, name);
}

// Every JSON output, over the bundle and over the sample plug-in, is strict UTF-8 JSON with one
// object per method, distinct names and no key repeated.
TEST(Cli, EveryJsonOutputIsStrictJson) {
  const std::string commands[] = {"--json",
                                  "--json --explain",
                                  "--json --sanitize",
                                  "--json --list",
                                  "--json --list --explain",
                                  "--json" + kSample,
                                  "--json --explain" + kSample,
                                  "--json --list" + kSample};
  for (const std::string& command : commands) {
    e2e::Run r = cli(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
    EXPECT_EQ(e2e::JsonChecker::problem(r.out), "") << command << "\n" << r.out;
    std::set<std::string> names;
    size_t objects = 0;
    for (const std::string& line : linesOf(r.out)) {
      // The two spaces, the brace, the key and the opening quote make 12 characters, so the name
      // starts at 12. It ends at a quote followed by a comma, which leaves the commas inside
      // "Twice(first, second, count)" alone.
      if (line.rfind("  {\"name\": \"", 0) != 0) continue;
      ++objects;
      names.insert(line.substr(12, line.find("\",", 12) - 12));
    }
    // A name that came twice would make the set smaller than the count of objects.
    EXPECT_EQ(names.size(), objects) << command << ": names repeat";
    // The bundle has 57 methods, overloads counted separately, and the sample has the 20 that the
    // tables above name. A method added to either one changes its number here.
    EXPECT_EQ(objects, command.find("--plugin") == std::string::npos ? 57u : 20u) << command;
  }
}

// A script tells nil (nothing, status 3) from text, empty or not, and from a method that cannot be
// called (status 1).
TEST(Cli, ValuePrintsTheBareAnswer) {
  // The speed depends on the machine, so its expected text comes from an earlier run of the same
  // command, and the row checks the status and that the answer repeats. NotUtf8 shows that the
  // bytes come out raw, without the escapes of the text output.
  const struct {
    std::string arguments, out;
    int status;
  } cases[] = {
      {"OSName", "Mac OS X\n", 0},
      {"DomainName", "", 3},
      {"isMacOSX", "true\n", 0},
      {"CPUSpeed", cli("--value CPUSpeed").out, 0},
      {"Roman" + kSample, "Caf\xC3\xA9 \xE2\x80\xA2\n", 0},
      {"Raw" + kSample, "00 FF 10\n", 0},
      {"Nothing" + kSample, "", 3},
      {"NilText" + kSample, "nil\n", 0},
      {"NotUtf8" + kSample, "h\xFF\xFEst\n", 0},
      {"Infinite" + kSample, "inf\n", 0},
      {"Colour" + kSample, "", 1},
  };
  for (const auto& c : cases) {
    e2e::Run r = cli("--value " + c.arguments + " 2>/dev/null");
    EXPECT_EQ(r.status, c.status) << c.arguments;
    EXPECT_EQ(r.out, c.out) << c.arguments;
  }
  // A number is bare: no unit beside it.
  EXPECT_EQ(cli("--value CPUSpeed").out.find(' '), std::string::npos);
}

// Clocks and sizes show their unit beside the raw value in the text output; the JSON value is the
// raw value alone.
TEST(Cli, TextShowsTheUnitBesideTheRawValue) {
  // The figures are compared across two runs, so each must be the same in both. ProcessorCount is
  // included as a number that has no unit.
  e2e::Run text = cli("PhysicalRAM LogicalRAM CPUSpeed _CurrentProcessorSpeed MacVRAMSize ProcessorCount");
  e2e::Run json = cli("--json PhysicalRAM LogicalRAM CPUSpeed _CurrentProcessorSpeed MacVRAMSize ProcessorCount");
  ASSERT_EQ(text.status, 0);
  ASSERT_EQ(json.status, 0);
  // The note is optional because a failure value stands alone. A positive figure without a note
  // also matches, and is caught by the last check in the loop.
  const std::regex withUnit(
      R"(-?[0-9]+( \(([0-9.]+ (GHz|MHz|kHz|Hz|bytes|KiB|MiB|GiB|TiB)|the 32-bit clamp: 4 GiB or more)\))?)");
  for (const char* declaration : {"PhysicalRAM as double", "LogicalRAM as double", "CPUSpeed as double",
                                  "_CurrentProcessorSpeed as Integer", "MacVRAMSize as Int64"}) {
    std::string shown = textAnswerOf(text.out, declaration);
    EXPECT_TRUE(std::regex_match(shown, withUnit)) << declaration << ": " << shown;
    // Without a note find gives npos, and substr then keeps the whole answer.
    std::string raw = shown.substr(0, shown.find(' '));
    // The closing brace makes the number match in full: 2596 is not found in a value of 25960.
    EXPECT_NE(json.out.find("\"value\": " + raw + "}"), std::string::npos) << declaration << "\n" << json.out;
    // A positive figure always has its unit; the failure values -1 and 0 have none.
    EXPECT_EQ(shown.find(' ') != std::string::npos, raw[0] != '-' && raw != "0") << declaration << ": " << shown;
  }
  EXPECT_EQ(textAnswerOf(text.out, "ProcessorCount as integer").find(' '), std::string::npos);
}

TEST(Cli, UnitNotes) {
  // Hertz step up by 1000 and bytes by 1024, so 1000 bytes stay bytes while 268435456 = 256 x 1024
  // x 1024 is 256 MiB. 4294967295 is the largest 32-bit value: under ClampedBytes it means at
  // least 4 GiB, while under Bytes it is an ordinary size that rounds to 4 GiB. Zero and negative
  // values get no note.
  const struct {
    const char* type;
    double value;
    cli::Unit unit;
    const char* note;
  } cases[] = {
      {"double", 2596000000, cli::Unit::Hz, " (2.596 GHz)"},
      {"double", 3000000000, cli::Unit::Hz, " (3 GHz)"},
      {"double", 133330000, cli::Unit::Hz, " (133.33 MHz)"},
      {"double", -1, cli::Unit::Hz, ""},
      {"integer", 2596, cli::Unit::MHz, " (2.596 GHz)"},
      {"integer", 800, cli::Unit::MHz, " (800 MHz)"},
      {"integer", 0, cli::Unit::MHz, ""},
      {"double", 25269633024, cli::Unit::Bytes, " (23.53 GiB)"},
      {"int64", 268435456, cli::Unit::Bytes, " (256 MiB)"},
      {"double", 1000, cli::Unit::Bytes, " (1000 bytes)"},
      {"double", 4294967295, cli::Unit::ClampedBytes, " (the 32-bit clamp: 4 GiB or more)"},
      {"double", 2147483648, cli::Unit::ClampedBytes, " (2 GiB)"},
      {"double", 4294967295, cli::Unit::Bytes, " (4 GiB)"},
      {"double", 2596000000, cli::Unit::None, ""},
  };
  for (const auto& c : cases) {
    hostemu::Answer a;
    // Both number fields are filled, so the note can be made from whichever one belongs to the
    // type. The values are whole numbers, and the conversion loses nothing.
    a.type = c.type;
    a.real = c.value;
    a.integer = static_cast<int64_t>(c.value);
    EXPECT_EQ(cli::unitNote(cli::Shown{a}, c.unit), c.note) << c.value;
  }
}

TEST(Cli, WrapsAtSpacesToTheWidth) {
  // The indent counts against the first line too, although it is not written there: with indent 2
  // and width 7, "one two" would need 9 columns, so "two" moves down. A word longer than the width
  // is left whole on its own line. The last text has 11 bytes but 9 columns, and fits.
  const struct {
    const char* text;
    size_t indent, width;
    const char* wrapped;
  } cases[] = {
      {"one two three", 0, 80, "one two three"},
      {"one two three", 0, 7, "one two\nthree"},
      {"one two three", 2, 7, "one\n  two\n  three"},
      {"a /a/very/long/path b", 0, 5, "a\n/a/very/long/path\nb"},
      {"", 4, 10, ""},
      {"caf\xC3\xA9 caf\xC3\xA9", 0, 9, "caf\xC3\xA9 caf\xC3\xA9"},  // columns, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(cli::wrapped(c.text, c.indent, c.width), c.wrapped) << c.text;
}

// --value with --sanitize answers what --sanitize does not mask.
TEST(Cli, ValueWithSanitizeAnswersWhatIsNotMasked) {
  // OSName is not an identifier, so the two options work together here. The error cases below ask
  // for HostName in the same way and are refused.
  e2e::Run r = cli("--sanitize --value OSName");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Mac OS X\n");
}

TEST(Cli, ShortJsonOptionIsJson) {
  // -Jm shows that J can be joined to another short option, with m still taking the next word as
  // its argument.
  const std::pair<const char*, const char*> pairs[] = {
      {"-J OSName", "--json OSName"}, {"-Jm OSName", "--json -m OSName"}, {"--list -J", "--list --json"}};
  for (const auto& [short_form, long_form] : pairs) {
    e2e::Run r = cli(short_form);
    EXPECT_EQ(r.status, 0) << short_form;
    EXPECT_EQ(r.out, cli(long_form).out) << short_form;
  }
}

TEST(Cli, HelpFitsEightyColumnsAndPointsAtTheNames) {
  e2e::Run r = cli("--help");
  ASSERT_EQ(r.status, 0);
  for (const std::string& line : linesOf(r.out)) EXPECT_LE(line.size(), 80u) << line;
  // The text searched for has to stand on one line of the help, so rewrapping the help can break
  // this check and the one for status 3.
  EXPECT_NE(r.out.find("--list --explain"), std::string::npos);
  EXPECT_NE(r.out.find("-J"), std::string::npos);
  EXPECT_NE(r.out.find("3 --value of a"), std::string::npos);
}

TEST(Cli, EveryFormOfNamingAMethodAnswersTheSame) {
  e2e::Run reference = cli("--method OSName");
  ASSERT_EQ(reference.status, 0);
  // One line means a single answer with no line about matches before it. Without this check the
  // forms below could all agree on the same wrong output.
  ASSERT_EQ(linesOf(reference.out).size(), 1u) << reference.out;
  // The forms cover the argument joined to a long and to a short option, a bare name, a name after
  // the end of the options, and names that differ in case or spacing.
  for (const char* form :
       {"--method=OSName", "-m OSName", "-mOSName", "OSName", "-- OSName", "osname", "'OS Name'", "--method OSNAME"}) {
    e2e::Run r = cli(form);
    EXPECT_EQ(r.status, 0) << form;
    EXPECT_EQ(r.out, reference.out) << form;
  }
}

TEST(Cli, MethodsComeOnceEachInTheOrderAsked) {
  // Five names give three answers: macmodel and OSNAME repeat earlier names in another case and
  // are dropped. Bare names and --method share one order, so HostName comes third.
  e2e::Run r = cli("MacModel OSName macmodel --method HostName OSNAME");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0].rfind("MacModel as string", 0), 0u);
  EXPECT_EQ(lines[1].rfind("OSName as string", 0), 0u);
  EXPECT_EQ(lines[2].rfind("HostName as string", 0), 0u);
}

TEST(Cli, ListGivesTheDistinctNamesInTableOrder) {
  e2e::Run r = cli("--list");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> names = moduleNames();
  EXPECT_EQ(linesOf(r.out), names);
  EXPECT_EQ(names.size(), 57u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  // The first method of a name keeps the plain name, and the overload adds its parameter names
  // without their types. These two positions fix which entry is which.
  EXPECT_EQ(names[30], "WinProductKey");
  EXPECT_EQ(names[31], "WinProductKey(path, name, keyStartIndex)");

  r = cli("--list" + kSample);
  // One search for both names with their line breaks checks that they are whole lines and directly
  // follow one another.
  EXPECT_NE(r.out.find("\nTwice\nTwice(first, second, count)\n"), std::string::npos) << r.out;
  // Each overload is asked for by its own name.
  r = cli("--value 'twice(first, second, count)'" + kSample);
  // The plain name Twice answers "one", so "two" shows that the overload was chosen, here by a
  // name in lower case.
  EXPECT_EQ(r.out, "two\n");
}

// The name becomes part of the test's name, so it may hold letters, digits and underscores but no
// spaces or dashes. The message is a piece of the expected line, not all of it.
struct CliError {
  const char* name;
  std::string arguments;
  int status;
  const char* message;
};

// The fixture has no state of its own; it carries the CliError of the current case to the test
// body.
class CliErrors : public ::testing::TestWithParam<CliError> {};

// Starting with the program's name and holding exactly one newline together mean a single line, so
// usage text or a second message would fail.
TEST_P(CliErrors, OneLineOnStandardErrorNamingTheCause) {
  e2e::Run r = cliErrors(GetParam().arguments);
  EXPECT_EQ(r.status, GetParam().status) << r.out;
  EXPECT_EQ(r.out.rfind("kvx-sysinfo: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(GetParam().message), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

// Status 1 goes with a plug-in that cannot be loaded or used and a method that cannot be called,
// status 2 with a mistake in the command line. A word that is both a near miss and a part of a
// name, like macmode, gets both hints in the same line.
INSTANTIATE_TEST_SUITE_P(
    Causes, CliErrors,
    ::testing::Values(
        CliError{"missing_bundle", "--plugin /nonexistent/X.bundle", 1, "cannot load plug-in /nonexistent/X.bundle"},
        CliError{"no_entry_point", "--plugin " + std::string(KVX_EMPTY_PLUGIN) + ".none", 1, "cannot load plug-in"},
        CliError{"registers_nothing", "--plugin " + std::string(KVX_EMPTY_PLUGIN), 1, "registered no module"},
        CliError{"not_a_plug_in",
                 "--plugin " + std::string(KVX_BUNDLE) + "/Contents/Frameworks/Carbon.framework/Carbon", 1,
                 "has no REALPluginMain"},
        CliError{"unknown_method", "--method NoSuchMethod", 2,
                 "no method named 'NoSuchMethod' (kvx-sysinfo --list --explain gives every name)"},
        CliError{"value_part_of_names", "--value cpu", 2,
                 "no method named 'cpu'; names that contain it: CPUSpeed, CPUBrandString, _GetCPUName, _CPUSpeedHz, "
                 "_CPUCount"},
        CliError{"value_slip_and_part", "--value macmode", 2,
                 "did you mean 'MacModel'? names that contain it: MacModel"},
        CliError{"value_with_live", "--value --live MacModel", 2, "--value does not go with --live"},
        CliError{"value_sanitize_identifier", "--sanitize --value HostName", 2,
                 "--value with --sanitize: HostName is an identifier, which --sanitize masks"},
        CliError{"value_unknown_type", "--value Colour" + kSample, 1, "cannot call Colour: its result type 'color'"},
        CliError{"misspelt_method", "macmodle", 2, "no method named 'macmodle'; did you mean 'MacModel'?"},
        CliError{"misspelt_overload", "'WinProductKey(path, name, keyStart)'", 2,
                 "did you mean 'WinProductKey(path, name, keyStartIndex)'?"},
        CliError{"unknown_option", "--frobnicate", 2, "unknown or ambiguous option '--frobnicate'"},
        CliError{"unknown_short_option", "-x", 2, "unknown option '-x'"},
        CliError{"missing_argument", "--method", 2, "option '--method' needs an argument"},
        CliError{"missing_short_argument", "-p", 2, "option '-p' needs an argument"},
        CliError{"needless_argument", "--json=yes", 2, "option '--json' takes no argument"},
        CliError{"value_without_method", "--value", 2, "--value needs exactly one METHOD"},
        CliError{"value_with_two_methods", "--value OSName HostName", 2, "--value needs exactly one METHOD"},
        CliError{"value_with_json", "--value --json OSName", 2, "--value does not go with"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cli, SanitizeMasksEveryIdentifier) {
  // The name is read unmasked first, so that the masked outputs can be searched for it. Where the
  // host name is nil this is empty, and the search is skipped.
  std::string hostName = cli("--value HostName").out;
  e2e::Run text = cli("--sanitize");
  e2e::Run json = cli("--json --sanitize");
  ASSERT_EQ(text.status, 0);
  ASSERT_EQ(json.status, 0);
  if (!hostName.empty()) {
    // The newline that --value prints has to go before the name is put between quotes. The quotes
    // make it match a whole answer, not a short host name that occurs inside another text.
    hostName.pop_back();
    EXPECT_EQ(text.out.find("\"" + hostName + "\""), std::string::npos) << text.out;
    EXPECT_EQ(json.out.find("\"" + hostName + "\""), std::string::npos) << json.out;
  }
  const REALmoduleDefinition* m = e2e::startedModule();
  ASSERT_NE(m, nullptr);
  for (const cli::Method& method : cli::methodsOf(*m)) {
    const cli::Explanation* e = cli::explanationOf(method.name);
    ASSERT_NE(e, nullptr) << method.name;
    std::string shown = textAnswerOf(text.out, method.row->declaration);
    std::string line = jsonLineOf(json.out, method.name);
    if (e->identifying) {
      // An identifier that is nil on every Linux machine carries the fixed mark after its nil, so
      // the mark is removed before the comparison. In JSON a masked answer and a nil both have the
      // value null.
      shown = unmarked(shown);
      EXPECT_TRUE(shown == "<masked>" || shown == "nil") << method.name << ": " << shown;
      EXPECT_NE(line.find("\"value\": null"), std::string::npos) << line;
    } else {
      EXPECT_EQ(line.find("\"masked\""), std::string::npos) << line;
    }
  }
  EXPECT_EQ(textAnswerOf(text.out, "OSName as string"), "\"Mac OS X\" (fixed on Linux)");
}

TEST(Cli, PluginPathIsRelativeToTheWorkingFolder) {
  const std::pair<fs::path, const char*> cases[] = {{KVX_SAMPLE_PLUGIN, "Half"}, {KVX_BUNDLE, "OSName"}};
  for (const auto& [path, method] : cases) {
    // The shell changes to the plug-in's folder and passes the file name alone. The path of the
    // program is used after the change of folder, so it must not be relative.
    e2e::Run r = e2e::run("cd '" + path.parent_path().string() + "' && " + kCli + " --value --plugin " +
                          path.filename().string() + " " + method + " 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    // Either answer is accepted because the loop runs over both plug-ins.
    EXPECT_TRUE(r.out == "0.5\n" || r.out == "Mac OS X\n") << r.out;
  }
}

TEST(Cli, WithoutABundleSaysWhereItLookedAndHintsAtPlugin) {
  // mkdtemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char folder[] = "/tmp/kvx-cli-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // The copy stands in a bin folder with no bundle near it. The places it must name are therefore
  // lib beside that bin folder and the bin folder itself.
  fs::path copy = fs::path(folder) / "bin" / "kvx-sysinfo";
  fs::create_directories(copy.parent_path());
  fs::copy_file(kCli, copy);
  e2e::Run r = e2e::run(copy.string() + " 2>&1");
  // The folder is removed before the checks, so it is gone whatever they find; they need just its
  // name.
  fs::remove_all(folder);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(std::string(folder) + "/lib/SystemInformationKVX/SystemInformationKVX.bundle"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(std::string(folder) + "/bin/SystemInformationKVX.bundle"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--plugin"), std::string::npos) << r.out;
}

TEST(Cli, AnOutputThatCannotBeWrittenExitsOneWithAMessage) {
  // On Linux a write to /dev/full fails as on a full disk, and >&- closes standard output
  // altogether. 2>&1 comes first so that standard error still goes to the test and not to the
  // failing target.
  for (const char* arguments : {"2>&1 >/dev/full", "--help 2>&1 >/dev/full", "--json 2>&1 >/dev/full", "2>&1 >&-"}) {
    e2e::Run r = cli(arguments);
    EXPECT_EQ(r.status, 1) << arguments;
    EXPECT_NE(r.out.find("kvx-sysinfo: cannot write the output"), std::string::npos) << arguments << ": " << r.out;
  }
}

TEST(Cli, VersionIsTheProjectVersionThatInfoPlistStates) {
  e2e::Run r = cli("--version");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string("kvx-sysinfo ") + KVX_VERSION + "\n");
  std::ifstream in(std::string(KVX_BUNDLE) + "/Contents/Info.plist", std::ios::binary);
  // The extra parentheses round the first iterator are needed: without them this line would
  // declare a function instead of a string.
  std::string plist((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    // The tag includes the carriage return and tab that stand between key and value in the plist,
    // so reformatting that file breaks the match.
    std::string tag = std::string("<key>") + key + "</key>\r\t<string>";
    size_t at = plist.find(tag);
    ASSERT_NE(at, std::string::npos) << key;
    at += tag.size();
    // The value runs from the end of the tag to the next opening bracket.
    EXPECT_EQ(plist.substr(at, plist.find('<', at) - at), KVX_VERSION) << key;
  }
}

// The bash completion, as bash calls it: the words so far, the last one being completed.
TEST(Cli, BashCompletesOptionsAndMethodNames) {
  const std::string script = std::string(KVX_SOURCE_DIR) + "/cli/kvx-sysinfo.bash";
  // Each pair is the text typed after the program's name and the replies joined by spaces. MAC
  // gives just the names that begin with exactly those capitals, while cpu, which begins none as
  // typed, matches regardless of case. The overload comes back without spaces and with its special
  // characters escaped, so that the shell takes it as one word. After -- no options are offered.
  const std::pair<std::string, std::string> cases[] = {
      {"--js", "--json"},
      {"--ver", "--version"},
      {"--pl", "--plugin="},
      {"cpu", "CPUSpeed CPUBrandString"},
      {"MAC", "MACAddress MACAddressString"},
      // Names that start with the word in differing cases: the word, then the rest of each.
      {"mach", "machasHardwareAcceleratedCoreImage machineID"},
      {"_cpu", "_CPUSpeedHz _CPUCount"},
      {"-m macmo", "MacModel"},
      {"--method=MacU", "MacUUID"},
      {"WinProductKey(", "WinProductKey\\(path\\,name\\,keyStartIndex\\)"},
      {"-- --h", ""},
      {kSample.substr(1) + " H", "HighAscii Half"},
      {"--plugin " + std::string(KVX_SOURCE_DIR) + "/cli/kvx-sysinfo.b",
       std::string(KVX_SOURCE_DIR) + "/cli/kvx-sysinfo.bash"},
  };
  for (const auto& [typed, expected] : cases) {
    // The script, the typed text and the program arrive as $0, $1 and $2. The text is split at
    // blanks and put after the program: "-m macmo" gives three words, and COMP_CWORD is 2, the
    // index of the last. The typed text stands between single quotes, so it must not contain one.
    e2e::Run r = e2e::run(
        "bash -c 'source \"$0\"; read -ra w <<<\"$1\"; COMP_WORDS=(\"$2\" \"${w[@]}\"); "
        "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _kvx_sysinfo; echo \"${COMPREPLY[*]}\"' '" +
        script + "' '" + typed + "' '" + kCli + "'");
    EXPECT_EQ(r.status, 0) << typed;
    // The echo ends its line even when there are no replies, so an empty expectation is a lone
    // newline.
    EXPECT_EQ(r.out, expected + "\n") << typed;
  }
}

// Every long option of --help is in the man page, which also gives the exit statuses.
TEST(Cli, ManPageDocumentsEveryOption) {
  std::ifstream in(std::string(KVX_SOURCE_DIR) + "/doc/kvx-sysinfo.1");
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened reads as empty text, and this stops the test at that cause.
  ASSERT_FALSE(page.empty());
  std::string help = cli("--help").out;
  std::set<std::string> options;
  // The pattern takes lower-case letters after two dashes, and the set keeps an option once
  // however often the help mentions it.
  const std::regex longOption("--([a-z]+)");
  for (std::sregex_iterator it(help.begin(), help.end(), longOption), end; it != end; ++it) options.insert((*it)[1]);
  for (const std::string& name : options)
    EXPECT_NE(page.find("\\-\\-" + name), std::string::npos) << "--" << name << " is not in the man page";
  // The count shows that the pattern really found the options, since the loop above would pass
  // with none. A new long option changes this number.
  EXPECT_EQ(options.size(), 12u);
  // The page source writes an option's dash as a backslash and a dash, here set in bold, so the
  // search text has to contain the markup.
  EXPECT_NE(page.find("\\fB\\-J\\fR"), std::string::npos);
  for (const char* section :
       {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS", ".SH METHODS", ".SH EXIT STATUS", ".SH SEE ALSO"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  // The status of a nil --value is documented with the others.
  EXPECT_NE(page.find(".B 3\n"), std::string::npos);
  // A date in the title line: .TH NAME SECTION "YYYY-MM-DD" ...
  EXPECT_TRUE(std::regex_search(page, std::regex("^\\.TH KVX-SYSINFO 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\"")));
}

}  // namespace
