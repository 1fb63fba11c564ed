// Every query function the method table names, with the result type its declaration gives:
// double, boolean (bool), integer (int32_t), Int64 (int64_t) or string (REALstring, nil = null).
#pragma once

#include <cstdint>

#include "host/REALplugin.h"

// Operating-system version facts and the Windows-only fixed answers.
bool WindowsAero();
bool isLeopard();
bool isSnowLeopard();
bool isLion();
bool isMountainLion();
bool IsWow64();
REALstring GetOSVersionStr();
REALstring GetOSName();
int32_t GetMacMajorVersion();
int32_t GetMacMinorVersion();
int32_t GetMacBugFixVersion();
int32_t GetWinMajorVersion();
int32_t GetWinMinorVersion();
int32_t GetWinBuildNumber();
int32_t GetWinPlatformId();
int32_t GetWinServicePackMajor();
int32_t GetWinServicePackMinor();
int32_t GetWinSuiteMask();
int32_t GetWinProductType();
REALstring GetWinCSDVersion();
REALstring GetWindowsProductKey1();
REALstring GetWindowsProductKey2(REALstring path, REALstring name, int32_t keyStartIndex);
bool isWindows2000();
bool isWindowsXP();
bool isWindowsVista();
bool isWindows7();
bool isWindows8();
bool isMacOSX();

// User, computer and host names.
REALstring shortusername();
REALstring username();
REALstring computername();
REALstring hostname();
REALstring domainname();

// Memory figures.
double PhysicalRAM();
double AvailableRAM();
double LogicalRAM();

// Processor naming.
REALstring CPUBrandString();
REALstring _GetCPUName();
REALstring _GetIntelCPU();

// Processor speed and count.
double rbGetBusSpeed();
double rbGetCPUSpeed();
double _GetCPUSpeed();
int32_t _GetBusSpeed();
int32_t _CurrentProcessorSpeed();
int32_t _MinimumProcessorSpeed();
int32_t _MaximumProcessorSpeed();
int32_t ProcessorCount();
int32_t _GetCPUCount();

// Hardware identity.
REALstring GetSerialNumber();
REALstring GetMacModel();
REALstring GetMacUUID();
REALstring HardDiscSerial();
REALstring GetMACAddressKVX();
REALstring GetMACAddressStringKVX();
REALstring MachineID();

// Display and font.
int64_t MacVRAMSizeKVX();
bool MacHasHardwareAcceleratedCoreImageKVX();
REALstring GetSystemFont();
