// The entry point, the module record and its method table.
#include "host/host_strings.h"
#include "host/method_guard.h"
#include "host/process_state.h"
#include "host/queries.h"

std::atomic<void*> pRegisterModule{nullptr};

namespace {

constexpr REALmethodDefinition row(REALproc function, const char* declaration) {
  return REALmethodDefinition{function, nullptr, declaration, kREALMethodFlags};
}
// A row's function: the query behind the boundary guard, which answers `Neutral` (nil for a
// string) should the query throw.
template <auto Query, int Neutral = 0>
REALproc fn() {
  return reinterpret_cast<REALproc>(&kvx::guard::Guarded<Query, Neutral>::call);
}

// The rows in the order the host receives them.
const REALmethodDefinition methods[] = {
    row(fn<rbGetBusSpeed, -1>(), "BusSpeed as double"),
    row(fn<rbGetCPUSpeed, -1>(), "CPUSpeed as double"),
    row(fn<WindowsAero>(), "WindowsAero as boolean"),
    row(fn<isLeopard>(), "isLeopard as boolean"),
    row(fn<isSnowLeopard>(), "isSnowLeopard as boolean"),
    row(fn<isLion>(), "isLion as boolean"),
    row(fn<isMountainLion>(), "isMountainLion as boolean"),
    row(fn<IsWow64>(), "Is64bitWindows as boolean"),
    row(fn<PhysicalRAM, -1>(), "PhysicalRAM as double"),
    row(fn<AvailableRAM, -1>(), "AvailableRAM as double"),
    row(fn<LogicalRAM, -1>(), "LogicalRAM as double"),
    row(fn<shortusername>(), "ShortUsername as string"),
    row(fn<username>(), "UserName as string"),
    row(fn<computername>(), "ComputerName as string"),
    row(fn<hostname>(), "HostName as string"),
    row(fn<domainname>(), "DomainName as string"),
    row(fn<GetOSVersionStr>(), "OSVersionString as string"),
    row(fn<GetOSName>(), "OSName as string"),
    row(fn<GetMacMajorVersion>(), "MacMajorVersion as integer"),
    row(fn<GetMacMinorVersion>(), "MacMinorVersion as integer"),
    row(fn<GetMacBugFixVersion>(), "MacBugFixVersion as integer"),
    row(fn<GetWinMajorVersion>(), "WinMajorVersion as integer"),
    row(fn<GetWinMinorVersion>(), "WinMinorVersion as integer"),
    row(fn<GetWinBuildNumber>(), "WinBuildNumber as integer"),
    row(fn<GetWinPlatformId>(), "WinPlatformId as integer"),
    row(fn<GetWinServicePackMajor>(), "WinServicePackMajor as integer"),
    row(fn<GetWinServicePackMinor>(), "WinServicePackMinor as integer"),
    row(fn<GetWinSuiteMask>(), "WinSuiteMask as integer"),
    row(fn<GetWinProductType>(), "WinProductType as integer"),
    row(fn<GetWinCSDVersion>(), "WinCSDVersion as string"),
    row(fn<GetWindowsProductKey1>(), "WinProductKey as string"),
    row(fn<GetWindowsProductKey2>(),
        "WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string"),
    row(fn<GetSerialNumber>(), "MacSerialNumber as string"),
    row(fn<GetMacModel>(), "MacModel as string"),
    row(fn<GetMacUUID>(), "MacUUID as string"),
    row(fn<GetSystemFont>(), "SystemFont as string"),
    row(fn<MacVRAMSizeKVX>(), "MacVRAMSize as Int64"),
    row(fn<MacHasHardwareAcceleratedCoreImageKVX>(), "MacHasHardwareAcceleratedCoreImage as boolean"),
    row(fn<GetMACAddressKVX>(), "MACAddress as string"),
    row(fn<GetMACAddressStringKVX>(), "MACAddressString as string"),
    row(fn<ProcessorCount, 1>(), "ProcessorCount as integer"),
    row(fn<isWindows2000>(), "isWindows2000 as Boolean"),
    row(fn<isWindowsXP>(), "isWindowsXP as Boolean"),
    row(fn<isWindowsVista>(), "isWindowsVista as Boolean"),
    row(fn<isWindows7>(), "isWindows7 as Boolean"),
    row(fn<isWindows8>(), "isWindows8 as Boolean"),
    row(fn<isMacOSX>(), "isMacOSX as Boolean"),
    row(fn<CPUBrandString>(), "CPUBrandString as string"),
    row(fn<HardDiscSerial>(), "HardDiscSerial as string"),
    row(fn<MachineID>(), "MachineID as string"),
    row(fn<_GetCPUName>(), "_GetCPUName as string"),
    row(fn<_CurrentProcessorSpeed>(), "_CurrentProcessorSpeed as Integer"),
    row(fn<_MaximumProcessorSpeed>(), "_MaximumProcessorSpeed as Integer"),
    row(fn<_MinimumProcessorSpeed>(), "_MinimumProcessorSpeed as Integer"),
    row(fn<_GetCPUSpeed, -1>(), "_CPUSpeedHz as double"),
    row(fn<_GetBusSpeed, -1>(), "_BusSpeed as Integer"),
    row(fn<_GetCPUCount>(), "_CPUCount as Integer"),
};

const char kModuleName[] = "SystemInformationKVX";

const REALmoduleDefinition SystemInformationModule = {
    static_cast<REALword>(kREALPluginVersion),
    kModuleName,
    methods,
    sizeof(methods) / sizeof(methods[0]),
    {0, 0, 0, 0, 0, 0, 0, 0},
};

}  // namespace

void REALRegisterModule(REALmoduleDefinition* record) {
  auto registerModule =
      reinterpret_cast<REALPluginRegisterModuleProc>(lookUpHostEntry(&pRegisterModule, "PluginRegisterModule"));
  if (registerModule) registerModule(record);
}

// The host takes the record by a non-const address but never writes it; it stays constant data.
void PluginEntry() { REALRegisterModule(const_cast<REALmoduleDefinition*>(&SystemInformationModule)); }

// Each start binds the plug-in to the host that calls it: a host that loads the bundle again
// (the image stays mapped) or a second host registers the module with itself and gets its own
// entry points, never an earlier host's.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  kvx::hoststrings::bindTo(resolver);
  // Asked once and not kept: the version is announced only at start-up.
  auto announce = reinterpret_cast<REALRegisterPluginVersionProc>(resolver ? resolver("RegisterPluginVersion") : nullptr);
  if (announce) announce(kREALPluginVersion);
  PluginEntry();
}
