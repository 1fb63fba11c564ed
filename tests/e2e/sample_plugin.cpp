// A plug-in whose methods answer fixed values of every kind, so that the CLI's output of each can
// be checked: Mac Roman text, raw bytes, nil, the text "nil", text needing escapes (quotes,
// control characters, C1 controls), bytes that are not valid UTF-8, untagged text and an
// unknown tag, every scalar type with the doubles that are not finite, a result type the host
// does not know, and two rows that share a name.
#include <cstddef>
#include <limits>

#include "host/REALplugin.h"

namespace {

REALResolver resolver = nullptr;

REALstring build(const char* bytes, int32_t length) {
  return reinterpret_cast<REALBuildStringProc>(resolver("REALBuildString"))(bytes, length);
}

REALstring make(const char* bytes, int32_t length, uint32_t tag) {
  REALstring s = build(bytes, length);
  reinterpret_cast<REALSetStringEncodingProc>(resolver("REALSetStringEncoding"))(s, tag);
  return s;
}

// A literal's bytes, without the terminator.
template <size_t N>
REALstring make(const char (&bytes)[N], uint32_t tag) {
  return make(bytes, static_cast<int32_t>(N - 1), tag);
}

REALstring roman() { return make("Caf\x8E \xA5", 0); }  // "Café •" in Mac Roman
REALstring raw() { return make("\x00\xFF\x10", 0xFFFF); }
REALstring nothing() { return nullptr; }
REALstring nilText() { return make("nil", 0x0600); }
REALstring escapes() { return make("a\"b\\c\td", 0x08000100); }
REALstring controls() { return make("\x1B[31mred\x7F\n\r\xC2\x85", 0x08000100); }  // ESC, DEL, NEL
REALstring notUtf8() { return make("h\xFF\xFEst", 0x08000100); }
REALstring highAscii() { return make("A\xC3\xA9", 0x0600); }
REALstring untagged() { return build("plain", 5); }
REALstring otherTag() { return make("tagged", 0x0201); }
REALstring overload() { return make("one", 0x0600); }
REALstring overloadWithArguments(REALstring, REALstring, int32_t n) { return n == 7 ? make("two", 0x0600) : nullptr; }
double half() { return 0.5; }
double infinite() { return std::numeric_limits<double>::infinity(); }
double negativeInfinite() { return -std::numeric_limits<double>::infinity(); }
double notANumber() { return std::numeric_limits<double>::quiet_NaN(); }
bool yes() { return true; }
int32_t negative() { return -7; }
int64_t big() { return int64_t{1} << 40; }
int32_t neverCalled() { return 1; }

template <class F>
REALproc fn(F* f) {
  return reinterpret_cast<REALproc>(f);
}

const REALmethodDefinition rows[] = {
    {fn(roman), nullptr, "Roman as string", 4},
    {fn(raw), nullptr, "Raw as string", 4},
    {fn(nothing), nullptr, "Nothing as string", 4},
    {fn(nilText), nullptr, "NilText as string", 4},
    {fn(escapes), nullptr, "Escapes as string", 4},
    {fn(controls), nullptr, "Controls as string", 4},
    {fn(notUtf8), nullptr, "NotUtf8 as string", 4},
    {fn(highAscii), nullptr, "HighAscii as string", 4},
    {fn(untagged), nullptr, "Untagged as string", 4},
    {fn(otherTag), nullptr, "OtherTag as string", 4},
    {fn(overload), nullptr, "Twice as string", 4},
    {fn(overloadWithArguments), nullptr, "Twice(first as string, second as string, count as integer = 7) as string", 4},
    {fn(half), nullptr, "Half as double", 4},
    {fn(infinite), nullptr, "Infinite as double", 4},
    {fn(negativeInfinite), nullptr, "NegativeInfinite as double", 4},
    {fn(notANumber), nullptr, "NotANumber as double", 4},
    {fn(yes), nullptr, "Yes as boolean", 4},
    {fn(negative), nullptr, "Negative as integer", 4},
    {fn(big), nullptr, "Big as Int64", 4},
    {fn(neverCalled), nullptr, "Colour as Color", 4},
};

const REALmoduleDefinition module = {9, "Sample", rows, sizeof rows / sizeof rows[0], {}};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver r) {
  resolver = r;
  reinterpret_cast<REALPluginRegisterModuleProc>(r("PluginRegisterModule"))(const_cast<REALmoduleDefinition*>(&module));
}
