// The plug-in's process-wide values: empty at load, filled on first use, never released.
// Declared together so that the code which owns each one, and tests that start a fresh
// process state, agree on them. Each may be read and set from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "CoreFoundation/CoreFoundation.h"
#include "host/REALplugin.h"

// Host binding: the resolver and the kept host entry points of the first host (the one every
// call outside a method row answers, kvx::hoststrings::hosts[0]); each further host that starts
// the plug-in has the same values of its own.
extern std::atomic<REALResolver>& gResolver;
extern std::atomic<void*>& pBuildString;
extern std::atomic<void*>& pSetStringEncoding;
extern std::atomic<void*>& pUnlockString;
extern std::atomic<void*>& pRegisterModule;

// The version cache: the numbers are written before the flag is set, and read after it is seen.
extern std::atomic<uint8_t> VersionInited;
extern int32_t VersionMajor;
extern int32_t VersionMinor;
extern int32_t VersionBugFix;

// The packed system version asked for by the computer-name query.
extern std::atomic<uint32_t> gMoreCSSystemVersion;

// The Carbon framework and its two font functions.
extern std::atomic<CFBundleRef> CarbonFramework;
extern std::atomic<void*> _GetSysFont;
extern std::atomic<void*> _GetFontName;
