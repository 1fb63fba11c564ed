// The plug-in's process-wide values: empty at load, filled on first use, never released.
// Declared together so that the code which owns each one, and tests that start a fresh
// process state, agree on them.
#pragma once

#include <cstdint>

#include "cf/CoreFoundation.h"
#include "host/REALplugin.h"

// Host binding: the resolver and the kept host entry points.
extern REALResolver gResolver;
extern void* pBuildString;
extern void* pSetStringEncoding;
extern void* pUnlockString;
extern void* pRegisterModule;

// The version cache.
extern uint8_t VersionInited;
extern int32_t VersionMajor;
extern int32_t VersionMinor;
extern int32_t VersionBugFix;

// The packed system version asked for by the computer-name query.
extern uint32_t gMoreCSSystemVersion;

// The Carbon framework and its two font functions.
extern CFBundleRef CarbonFramework;
extern void* _GetSysFont;
extern void* _GetFontName;
