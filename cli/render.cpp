/*
 * Turns one answer into text for a person, a bare string for a script, or JSON members, and lays
 * the text form out in columns. String bytes are first decoded into code points and stray bytes,
 * and each output form then applies its own escaping to that one sequence. The writers test for an
 * unknown type and for masking before they format a value, so those tests must stay ahead of the
 * value branches. Layout is a second stage: a shared column is computed from all rows, then each
 * row is placed and wrapped against it, with widths counted in characters instead of bytes.
 */
#include "cli/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "macroman/macroman.h"

namespace cli {

namespace {

// Mac Roman's tag is 0, so a tag means something only together with the answer's `tagged` flag;
// each comparison below tests that flag first.
constexpr uint32_t kTagMacRoman = 0, kTagASCII = 0x0600, kTagUTF8 = 0x08000100, kTagRawBytes = 0xFFFF;

// A decoded piece of a text answer: a code point, or a byte that is not valid text.
struct Piece {
  // When true, `value` is the original byte (0x80 to 0xFF) and not a code point, which lets a
  // writer show it in hex or put it back unchanged.
  bool stray;
  uint32_t value;
};
using Pieces = std::vector<Piece>;

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF); with `asciiOnly`
// every byte from 0x80 on is stray.
Pieces decode(std::string_view s, bool asciiOnly) {
  Pieces out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80 || asciiOnly) {
      out.push_back({c >= 0x80, c});
      ++i;
      continue;
    }
    // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a character and get length 0. C0 and C1 are left
    // out because they could only begin overlong forms.
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    uint32_t cp = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    // The size test also keeps the loop below from reading past the end when a sequence is cut
    // short.
    bool ok = length != 0 && i + length <= s.size();
    for (size_t k = 1; ok && k < length; ++k) {
      auto next = static_cast<unsigned char>(s[i + k]);
      ok = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 yields 0,
    // below 0x800, and is refused as overlong; E2 82 AC yields 0x20AC and passes.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= least[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (!ok) {
      // Only the lead byte is given up, and decoding resumes at the very next byte. E2 28 A1
      // therefore becomes stray E2, "(" and stray A1, and the valid character in the middle
      // survives.
      out.push_back({true, c});
      ++i;
      continue;
    }
    out.push_back({false, cp});
    i += length;
  }
  return out;
}

// Does no range checking: callers pass code points that came from decoding, or U+FFFD, never the
// value of a stray piece.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Mac Roman, one byte at a time, by the C library's "MACINTOSH" table (the Carbon library's copy
// of it: opening the converter itself costs more than a whole dump's conversions).
Pieces fromMacRoman(const std::string& bytes) {
  Pieces out;
  out.reserve(bytes.size());
  // The cast matters where char is signed: bytes from 0x80 on would otherwise arrive as negative
  // numbers. No piece is stray here, so Mac Roman text never gets a "hex" member in JSON.
  for (char byte : bytes) out.push_back({false, kvxMacRomanCharacter(static_cast<unsigned char>(byte))});
  return out;
}

// Untagged text and text with any other tag are read as UTF-8; raw bytes are handled by the
// callers before they get here.
Pieces piecesOf(const hostemu::Answer& a) {
  if (a.tagged && a.encoding == kTagMacRoman) return fromMacRoman(a.bytes);
  return decode(a.bytes, a.tagged && a.encoding == kTagASCII);
}

bool exact(const Pieces& pieces) {
  for (const Piece& p : pieces)
    if (p.stray) return false;
  return true;
}

// Writes the low eight bits only, so the value must be below 0x100; callers pass single bytes or
// code points up to U+009F.
std::string hexByte(unsigned value, const char* prefix) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = prefix;
  out += digits[(value >> 4) & 15];
  out += digits[value & 15];
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += hexByte(c, out.empty() ? "" : " ");
  return out;
}

// The C-style escaped form of text; `quotes` also escapes the double quote.
std::string escaped(const Pieces& pieces, bool quotes) {
  std::string out;
  for (const Piece& p : pieces) {
    uint32_t c = p.value;
    if (p.stray) out += hexByte(c, "\\x");
    else if (c == '\\') out += "\\\\";
    else if (c == '"' && quotes) out += "\\\"";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c < 0x20 || c == 0x7F) out += hexByte(c, "\\x");
    else if (c >= 0x80 && c <= 0x9F) out += hexByte(c, "\\u00");
    else appendUtf8(out, c);
  }
  return out;
}

std::string json(const Pieces& pieces) {
  std::string out = "\"";
  for (const Piece& p : pieces) {
    // Every stray byte turns into the same character, so the original bytes cannot be recovered
    // from this string alone.
    uint32_t c = p.stray ? 0xFFFD : p.value;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Control characters (C0, DEL, C1) and the two line separators JavaScript rejects.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
          // Six characters and the terminator need seven bytes; the code points that reach this
          // branch have at most four hex digits.
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
          out += buf;
        } else {
          appendUtf8(out, c);
        }
    }
  }
  return out + "\"";
}

std::string encodingName(const hostemu::Answer& a) {
  if (!a.tagged) return "untagged";
  switch (a.encoding) {
    case kTagMacRoman: return "macroman";
    case kTagASCII: return "ascii";
    case kTagUTF8: return "utf-8";
    case kTagRawBytes: return "bytes";
    default: return std::to_string(a.encoding);
  }
}

// The writers handle double, boolean and string by name and print whatever else passes here from
// `integer`. A type added to this list needs its own branch in each writer unless its value is
// held there.
bool known(const std::string& type) {
  return type == "double" || type == "boolean" || type == "integer" || type == "int64" || type == "string";
}
bool isRawBytes(const hostemu::Answer& a) { return a.tagged && a.encoding == kTagRawBytes; }
// A nil string stays visible even when masked, since it identifies nothing; any other masked value
// is hidden.
bool hidden(const Shown& s) { return s.masked && !(s.answer.type == "string" && s.answer.isNil); }

}  // namespace

std::string number(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  // Whole numbers in full (2445000000, not 2.445e+09) while every digit is exact.
  if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
  }
  // The fewest digits that read back as the same value (the CLI runs in the C locale). The
  // oldest C++ runtime the CLI is built with (GCC 10's) has no floating-point std::to_chars.
  for (int digits = 1; digits <= 17; ++digits) {
    // 2.5 prints as "2" with one digit, which reads back as 2, then as "2.5" with two, which
    // matches. Seventeen digits are enough for any finite double, so the loop ends with an exact
    // form.
    std::snprintf(buf, sizeof buf, "%.*g", digits, value);
    if (std::strtod(buf, nullptr) == value) break;
  }
  return buf;
}

std::string textAnswer(const Shown& s) {
  const hostemu::Answer& a = s.answer;
  if (!known(a.type)) return "<unknown type>";
  if (hidden(s)) return "<masked>";
  if (a.type == "double") return number(a.real);
  if (a.type == "boolean") return a.integer ? "true" : "false";
  if (a.type != "string") return std::to_string(a.integer);
  if (a.isNil) return "nil";
  if (isRawBytes(a)) return a.bytes.empty() ? "bytes" : "bytes " + hex(a.bytes);
  return "\"" + escaped(piecesOf(a), true) + "\"";
}

std::optional<std::string> bareAnswer(const Shown& s) {
  const hostemu::Answer& a = s.answer;
  // An empty string is not nil: it gives an optional holding "", so a caller can tell the two
  // apart.
  if (!known(a.type) || (a.type == "string" && a.isNil)) return std::nullopt;
  if (hidden(s)) return "<masked>";
  if (a.type != "string") return textAnswer(s);
  if (isRawBytes(a)) return hex(a.bytes);
  std::string out;
  for (const Piece& p : piecesOf(a)) {
    // Stray bytes go out as they came in, so text decoded as UTF-8 or ASCII leaves here byte for
    // byte.
    if (p.stray) out += static_cast<char>(p.value);
    else appendUtf8(out, p.value);
  }
  return out;
}

std::string jsonAnswerMembers(const Shown& s) {
  const hostemu::Answer& a = s.answer;
  if (!known(a.type)) return ", \"value\": null";
  // Returns before the encoding and hex members are built, so nothing about a hidden value gets
  // out beside it.
  if (hidden(s)) return ", \"value\": null, \"masked\": true";
  // JSON has no notation for infinity or NaN.
  if (a.type == "double") return ", \"value\": " + (std::isfinite(a.real) ? number(a.real) : std::string("null"));
  if (a.type == "boolean") return std::string(", \"value\": ") + (a.integer ? "true" : "false");
  if (a.type != "string") return ", \"value\": " + std::to_string(a.integer);
  if (a.isNil) return ", \"value\": null";
  std::string encoding = ", \"encoding\": " + jsonString(encodingName(a));
  if (isRawBytes(a)) return ", \"value\": " + jsonString(hex(a.bytes)) + encoding;
  Pieces pieces = piecesOf(a);
  std::string out = ", \"value\": " + json(pieces) + encoding;
  if (!exact(pieces)) out += ", \"hex\": " + jsonString(hex(a.bytes));
  return out;
}

namespace {

// `value` with at most `decimals` decimals, trailing zeros dropped: 2.596, 4, 23.53.
std::string trimmed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  // Without this test a whole number would lose its own zeros: "100" would become "1". With a
  // point, "4.000" is cut to "4." and then to "4".
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

std::string hertz(double hz) {
  if (hz >= 1e9) return trimmed(hz / 1e9, 3) + " GHz";
  if (hz >= 1e6) return trimmed(hz / 1e6, 3) + " MHz";
  if (hz >= 1e3) return trimmed(hz / 1e3, 3) + " kHz";
  return trimmed(hz, 0) + " Hz";
}

std::string bytes(double n) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t u = 0;
  // Stops at the last unit however large the number is. 1536 is divided once and gives "1.5 KiB";
  // 512 is not divided and gives "512 bytes".
  while (n >= 1024 && u + 1 < sizeof units / sizeof units[0]) {
    n /= 1024;
    ++u;
  }
  return trimmed(n, u == 0 ? 0 : 2) + " " + units[u];
}

// The column count of UTF-8 text: its bytes that do not continue a character.
size_t columns(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string unitNote(const Shown& s, Unit unit) {
  const hostemu::Answer& a = s.answer;
  // A note on a masked answer would reveal the value that the mask hides.
  if (unit == Unit::None || hidden(s)) return {};
  double value;
  if (a.type == "double") value = a.real;
  else if (a.type == "integer" || a.type == "int64") value = static_cast<double>(a.integer);
  else return {};
  if (!std::isfinite(value) || value <= 0) return {};
  switch (unit) {
    case Unit::Hz: return " (" + hertz(value) + ")";
    // Scaled to hertz first so that the unit is chosen by size: 2600 becomes "2.6 GHz".
    case Unit::MHz: return " (" + hertz(value * 1e6) + ")";
    case Unit::Bytes: return " (" + bytes(value) + ")";
    case Unit::ClampedBytes:
      // Comparing with == is exact here, because a double holds every 32-bit integer without
      // rounding.
      if (value == 4294967295.0) return " (the 32-bit clamp: 4 GiB or more)";
      return " (" + bytes(value) + ")";
    case Unit::None: break;
  }
  return {};
}

std::string wrapped(const std::string& text, size_t indent, size_t width) {
  std::string out;
  // The cursor is taken to stand at `indent` already; no spaces are written for the first line.
  size_t column = indent;
  bool lineEmpty = true;
  for (size_t at = 0; at < text.size();) {
    size_t space = text.find(' ', at);
    std::string_view word(text.data() + at, (space == std::string::npos ? text.size() : space) - at);
    at = space == std::string::npos ? text.size() : space + 1;
    // Runs of spaces give empty words, so they collapse into one separator.
    if (word.empty()) continue;
    size_t w = columns(word);
    // The extra 1 is the separating space. With indent 2 and width 8, "aaa bbb" breaks: 5 + 1 + 3
    // is 9. On an empty line the word is placed whatever its width, as a break could not help it.
    if (!lineEmpty && column + 1 + w > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += w;
    lineEmpty = false;
  }
  return out;
}

size_t answerColumn(const std::vector<std::pair<std::string, std::string>>& rows, size_t width) {
  size_t declaration = 0, answer = 0;
  for (const auto& [d, a] : rows) {
    declaration = std::max(declaration, columns(d));
    answer = std::max(answer, columns(a));
  }
  // With a width of 80, a 40-column declaration and a 30-column answer need 72, so answers start
  // at 42; a 45-column answer would need 87, and the column falls back to 36.
  if (declaration <= 46 && declaration + 2 + answer <= width) return declaration + 2;
  return std::min<size_t>(declaration, 34) + 2;
}

std::string answerLines(const std::string& declaration, const std::string& answer,
                        const std::vector<std::string>& notes, size_t column, size_t width) {
  std::string out;
  size_t at = columns(declaration);
  // Requires two spaces of gap, and also ensures that the unsigned `column - at` below cannot wrap
  // around.
  if (at + 2 <= column) {
    out = declaration;
  } else {
    // Continued lines of a declaration wider than the line are indented by four.
    out = wrapped(declaration, 4, width) + '\n';
    at = 0;
  }
  out.append(column - at, ' ');
  at = column;
  // Each piece on the current line when it fits there, else from the column of a new line.
  auto place = [&](const std::string& piece, bool first) {
    size_t w = columns(piece);
    if (!first && at + 1 + w <= width) {
      out += ' ';
    } else if (!first) {
      out += '\n';
      out.append(column, ' ');
      at = column;
    }
    if (at + w <= width) {
      out += piece;
      at += w;
      return;
    }
    // The cursor is at `column` whenever this is reached: the answer starts there, and a note too
    // wide for the rest of its line has just been moved to a new one.
    out += wrapped(piece, column, width);
    size_t lastLine = out.rfind('\n');
    // Wrapping may have added lines, so the position is measured again from the last line feed for
    // the next note to use.
    at = columns(std::string_view(out).substr(lastLine == std::string::npos ? 0 : lastLine + 1));
  };
  place(answer, true);
  for (const std::string& note : notes)
    if (!note.empty()) place(note, false);
  return out;
}

// Double quotes stay as they are, but backslashes are still doubled so that escapes remain
// unambiguous.
std::string escapedText(const std::string& utf8) { return escaped(decode(utf8, false), false); }

std::string jsonString(const std::string& utf8) { return json(decode(utf8, false)); }

}  // namespace cli
