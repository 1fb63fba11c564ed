// A plug-in whose methods answer fixed values of every kind, so the CLI's display of each can be
// checked: Mac Roman text, raw bytes, nil, text needing JSON escapes, and the scalar types.
#include <cstring>

#include "host/REALplugin.h"

namespace {

REALResolver resolver = nullptr;

REALstring make(const char* bytes, int32_t length, uint32_t tag) {
  auto build = reinterpret_cast<REALBuildStringProc>(resolver("REALBuildString"));
  auto setEncoding = reinterpret_cast<REALSetStringEncodingProc>(resolver("REALSetStringEncoding"));
  REALstring s = build(bytes, length);
  setEncoding(s, tag);
  return s;
}

REALstring roman() { return make("Caf\x8E \xA5", 6, 0); }  // "Café •" in Mac Roman
REALstring raw() { return make("\x00\xFF\x10", 3, 0xFFFF); }
REALstring nothing() { return nullptr; }
REALstring escapes() { return make("a\"b\\c\td", 7, 0x08000100); }
double half() { return 0.5; }
bool yes() { return true; }
int32_t negative() { return -7; }
int64_t big() { return int64_t{1} << 40; }

template <class F>
REALproc fn(F* f) {
  return reinterpret_cast<REALproc>(f);
}

const REALmethodDefinition rows[] = {
    {fn(roman), nullptr, "Roman as string", 4},       {fn(raw), nullptr, "Raw as string", 4},
    {fn(nothing), nullptr, "Nothing as string", 4},   {fn(escapes), nullptr, "Escapes as string", 4},
    {fn(half), nullptr, "Half as double", 4},         {fn(yes), nullptr, "Yes as boolean", 4},
    {fn(negative), nullptr, "Negative as integer", 4}, {fn(big), nullptr, "Big as Int64", 4},
};

const REALmoduleDefinition module = {9, "Sample", rows, sizeof rows / sizeof rows[0], {}};

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver r) {
  resolver = r;
  reinterpret_cast<REALPluginRegisterModuleProc>(r("PluginRegisterModule"))(const_cast<REALmoduleDefinition*>(&module));
}
