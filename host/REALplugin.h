// The host's side of the plug-in interface as this plug-in sees it: the record types handed to
// the host, the string object's layout, and the signatures of the host entry points.
// Shared by the plug-in and by the host emulator, so both agree on every word.
#pragma once

#include <cstddef>
#include <cstdint>

// Every record word is one machine word: 32 bits on i386, the plug-in's original target, and
// pointer-sized elsewhere.
typedef uintptr_t REALword;

// A host string object. The plug-in reads only the buffer address and the byte length; the
// content starts at the buffer's second byte. Words 1 and 3 belong to the host.
struct REALstringStruct {
  REALword hostWord1;
  const unsigned char* buffer;
  REALword hostWord3;
  REALword length;
};
typedef REALstringStruct* REALstring;

typedef void (*REALproc)(void);

// One method row: the query function, an unused second function, the declaration text and the
// flags word.
struct REALmethodDefinition {
  REALproc function;
  REALproc setterFunction;
  const char* declaration;
  REALword flags;
};

// The module record: version, name, the method rows and their count, eight reserved words.
struct REALmoduleDefinition {
  REALword version;
  const char* name;
  const REALmethodDefinition* methods;
  REALword methodCount;
  REALword reserved[8];
};

static_assert(offsetof(REALstringStruct, buffer) == 1 * sizeof(REALword), "string word 2");
static_assert(offsetof(REALstringStruct, length) == 3 * sizeof(REALword), "string word 4");
static_assert(sizeof(REALstringStruct) == 4 * sizeof(REALword), "string object is four words");
static_assert(sizeof(REALmethodDefinition) == 4 * sizeof(REALword), "method row is four words");
static_assert(sizeof(REALmoduleDefinition) == 12 * sizeof(REALword), "module record is twelve words");
#if defined(__i386__)
static_assert(sizeof(REALmoduleDefinition) == 48, "i386 module record");
static_assert(sizeof(REALmethodDefinition) == 16, "i386 method row");
static_assert(offsetof(REALstringStruct, buffer) == 4, "i386 string buffer offset");
static_assert(offsetof(REALstringStruct, length) == 12, "i386 string length offset");
#endif

// The interface version announced at start-up and stored in the module record.
enum : int32_t { kREALPluginVersion = 9 };
// Flags word of every method row.
enum : REALword { kREALMethodFlags = 4 };

// The host's resolver: the address of the named entry point, or null.
typedef void* (*REALResolver)(const char* entryName);

// Host entry points, as found through the resolver.
typedef void (*REALRegisterPluginVersionProc)(int32_t version);
typedef void (*REALPluginRegisterModuleProc)(REALmoduleDefinition* module);
typedef REALstring (*REALBuildStringProc)(const void* bytes, int32_t length);
typedef void (*REALSetStringEncodingProc)(REALstring string, uint32_t encoding);
typedef void (*REALUnlockStringProc)(REALstring string);

// The one exported function of the bundle.
typedef void (*REALPluginMainProc)(REALResolver resolver);
