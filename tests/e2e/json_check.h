// A strict JSON checker for the CLI's output: one value as RFC 8259 defines it, in valid UTF-8
// (no overlong forms, surrogates or code points past U+10FFFF), with no object naming a key twice.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

namespace e2e {

// Checks a JSON text by recursive descent with one cursor that moves only forward, keeping no
// values. The next byte picks the rule in value(), and object() and array() call value() again for
// what they hold. A rule that fails notes the reason through fail() and returns false, so its
// callers unwind, and problem() reads the outcome from error_.
class JsonChecker {
 public:
  // Empty when `text` is valid; else what is wrong and at which byte.
  static std::string problem(const std::string& text) {
    JsonChecker c(text);
    c.space();
    c.value(0);
    c.space();
    // Without this, "1 2" would pass, as value() stops after the first value. Empty text has
    // already failed in number() with "expected a value".
    if (c.error_.empty() && c.at_ != text.size()) c.fail("text after the value");
    return c.error_.empty() ? "" : c.error_ + " at byte " + std::to_string(c.at_);
  }

 private:
  explicit JsonChecker(const std::string& text) : s_(text) {}

  // A reference, so the text must outlive the checker; problem() keeps the checker local.
  const std::string& s_;
  size_t at_ = 0;
  std::string error_;

  bool fail(const char* what) {
    // The first reason wins: callers may fail again while unwinding, with a vaguer one.
    if (error_.empty()) error_ = what;
    return false;
  }
  // Bytes come back as 0 to 255, so -1 can only mean the end and matches no byte in take().
  int peek() const { return at_ < s_.size() ? static_cast<unsigned char>(s_[at_]) : -1; }
  bool take(char c) {
    if (peek() != static_cast<unsigned char>(c)) return false;
    ++at_;
    return true;
  }
  void space() {
    while (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r') ++at_;
  }
  bool literal(const char* word) {
    for (const char* p = word; *p; ++p)
      if (!take(*p)) return fail("bad literal");
    return true;
  }

  bool value(int depth) {
    // The outermost value has depth 0, so values down to depth 64 pass; the limit bounds the
    // recursion.
    if (depth > 64) return fail("nested too deep");
    switch (peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': {
        std::string ignored;
        return string(ignored);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    ++at_;
    std::set<std::string> keys;
    space();
    // An empty object is accepted only here, before the first member, so "{"a":1,}" fails at the
    // brace with "expected a key".
    if (take('}')) return true;
    for (;;) {
      space();
      std::string key;
      if (peek() != '"' || !string(key)) return fail("expected a key");
      if (!keys.insert(key).second) return fail("a key repeated in one object");
      space();
      if (!take(':')) return fail("expected ':'");
      space();
      if (!value(depth + 1)) return false;
      space();
      if (take('}')) return true;
      if (!take(',')) return fail("expected ',' or '}'");
    }
  }

  bool array(int depth) {
    ++at_;
    space();
    if (take(']')) return true;
    for (;;) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (take(']')) return true;
      if (!take(',')) return fail("expected ',' or ']'");
    }
  }

  bool digits() {
    size_t start = at_;
    while (peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  bool number() {
    take('-');
    if (take('0')) {
      // A zero must be the whole integer part: "0.5" passes, "01" does not.
      if (peek() >= '0' && peek() <= '9') return fail("leading zero");
    } else if (!digits()) {
      return fail("expected a value");
    }
    if (take('.') && !digits()) return fail("bad fraction");
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digits()) return fail("bad exponent");
    }
    return true;
  }

  // A string; `out` gets its raw bytes between the quotes (escapes as written), for key checks.
  bool string(std::string& out) {
    ++at_;
    size_t start = at_;
    for (;;) {
      int c = peek();
      if (c < 0) return fail("unterminated string");
      if (c == '"') break;
      if (c < 0x20) return fail("raw control character in a string");
      if (c == '\\') {
        ++at_;
        int e = peek();
        if (e == 'u') {
          // The cursor is on the 'u' and ends on the fourth digit; the shared step below then
          // passes it. At the end of the text peek() gives -1, which is no hex digit.
          for (int i = 0; i < 4; ++i) {
            ++at_;
            if (!std::isxdigit(peek())) return fail("bad \\u escape");
          }
        } else if (e < 0 || !std::strchr("\"\\/bfnrt", e)) {
          return fail("bad escape");
        }
        ++at_;
        continue;
      }
      if (c < 0x80) {
        ++at_;
        continue;
      }
      if (!utf8()) return false;
    }
    out = s_.substr(start, at_ - start);
    ++at_;
    return true;
  }

  bool utf8() {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s_[i]); };
    unsigned char c = byte(at_);
    size_t length = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length is checked first because byte() reads without a bounds check.
    if (length == 0 || at_ + length > s_.size()) return fail("invalid UTF-8");
    uint32_t cp = c & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) {
      if ((byte(at_ + k) & 0xC0) != 0x80) return fail("invalid UTF-8");
      cp = (cp << 6) | (byte(at_ + k) & 0x3F);
    }
    // Indexed by sequence length: E2 82 AC gives 0x20AC and passes, while E0 80 AF gives 0x2F,
    // below 0x800, and is refused as overlong.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("invalid UTF-8");
    at_ += length;
    return true;
  }
};

}  // namespace e2e
