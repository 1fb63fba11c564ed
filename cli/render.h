// How answers are written: as text for a person, bare for a shell script, and as JSON. Text and
// JSON writers never pass a control character or a byte that is not valid UTF-8 through.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostemu/hostemu.h"

namespace cli {

// The unit of a numeric answer, for the text output.
enum class Unit { None, Hz, MHz, Bytes, ClampedBytes };

// One answer to write. `masked` hides an identifying value that is not nil.
struct Shown {
  const hostemu::Answer& answer;
  bool masked = false;
};

// For a person: nil, true/false, numbers (inf, -inf, nan), "quoted text" with C-style escapes
// (\" \\ \t \n \r, \xHH for other control characters and for bytes that are not valid text,
// \u00HH for C1 controls), `bytes 00 FF` for raw bytes, <masked>, and <unknown type> for a result
// type the host does not know (such a method is not called).
std::string textAnswer(const Shown& shown);

// For a shell script: the answer alone, text as it is (Mac Roman converted to UTF-8), raw bytes
// as hex; none for nil and for an unknown result type.
std::optional<std::string> bareAnswer(const Shown& shown);

// The JSON members of an answer, each as `, "key": value`: "value" always; "encoding" for a text
// or raw-bytes answer; "hex" with the exact bytes where "value" cannot hold them exactly (text
// whose bytes are not valid in its encoding, shown with U+FFFD); "masked" when hidden.
std::string jsonAnswerMembers(const Shown& shown);

// Text made safe for a terminal, unquoted: control characters and bytes that are not valid UTF-8
// escaped as in textAnswer.
std::string escapedText(const std::string& utf8);

// A JSON string holding `utf8`; bytes that are not valid UTF-8 become U+FFFD.
std::string jsonString(const std::string& utf8);

// What a number in `unit` is for a person, " (2.6 GHz)", " (23.53 GiB)", with the 32-bit clamp of
// ClampedBytes said as such; empty for Unit::None and for 0 and below (the failure values).
std::string unitNote(const Shown& shown, Unit unit);

// Text in lines of at most `width` columns, broken at spaces, the first line starting at column
// `indent` and the others indented to it; a word longer than a line stays whole.
std::string wrapped(const std::string& text, size_t indent, size_t width);

// The column at which the text output's answers start: two spaces after the widest declaration
// when that is at most 46 columns and the widest answer fits after it in `width`; else 36, two
// spaces after a declaration of 34 columns (or after the widest, when narrower). Each row is a
// declaration and its answer as shown.
size_t answerColumn(const std::vector<std::pair<std::string, std::string>>& rows, size_t width);

// One answer of the text output in lines of at most `width` columns: the declaration, then from
// column `column` the answer and each note after it ("(2.6 GHz)", "(fixed on Linux)"). A
// declaration too long for the column stands alone, its answer below it at the column; a note
// that does not fit goes below at the column; an answer longer than the room there is wrapped
// at spaces, each line at the column. No trailing line feed.
std::string answerLines(const std::string& declaration, const std::string& answer,
                        const std::vector<std::string>& notes, size_t column, size_t width);

// A double in the shortest form that reads back to the same value; inf, -inf or nan otherwise.
std::string number(double value);

}  // namespace cli
