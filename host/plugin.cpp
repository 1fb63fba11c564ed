// The entry point, the module records and their method tables: one of each per host slot.
#include <array>
#include <iterator>
#include <utility>

#include "host/host_strings.h"
#include "host/method_guard.h"
#include "host/process_state.h"
#include "host/queries.h"

namespace {

// A row of the table of host slot `Slot`: the query behind the boundary guard, which answers
// `Neutral` (nil for a string) should the query throw, and answers that slot's host. An aggregate
// of address constants: each table is constant-initialised, filled in by the loader's
// relocations alone and read-only once loaded; no code writes it.
#define KVX_ROW(Query, Neutral, declaration)                                                            \
  REALmethodDefinition {                                                                                \
    reinterpret_cast<REALproc>(&kvx::guard::Guarded<Query, Neutral, Slot>::call), nullptr, declaration, \
        kREALMethodFlags                                                                                \
  }

// The rows in the order the host receives them.
template <int Slot>
const REALmethodDefinition methods[] = {
    KVX_ROW(rbGetBusSpeed, -1, "BusSpeed as double"),
    KVX_ROW(rbGetCPUSpeed, -1, "CPUSpeed as double"),
    KVX_ROW(WindowsAero, 0, "WindowsAero as boolean"),
    KVX_ROW(isLeopard, 0, "isLeopard as boolean"),
    KVX_ROW(isSnowLeopard, 0, "isSnowLeopard as boolean"),
    KVX_ROW(isLion, 0, "isLion as boolean"),
    KVX_ROW(isMountainLion, 0, "isMountainLion as boolean"),
    KVX_ROW(IsWow64, 0, "Is64bitWindows as boolean"),
    KVX_ROW(PhysicalRAM, -1, "PhysicalRAM as double"),
    KVX_ROW(AvailableRAM, -1, "AvailableRAM as double"),
    KVX_ROW(LogicalRAM, -1, "LogicalRAM as double"),
    KVX_ROW(shortusername, 0, "ShortUsername as string"),
    KVX_ROW(username, 0, "UserName as string"),
    KVX_ROW(computername, 0, "ComputerName as string"),
    KVX_ROW(hostname, 0, "HostName as string"),
    KVX_ROW(domainname, 0, "DomainName as string"),
    KVX_ROW(GetOSVersionStr, 0, "OSVersionString as string"),
    KVX_ROW(GetOSName, 0, "OSName as string"),
    KVX_ROW(GetMacMajorVersion, 0, "MacMajorVersion as integer"),
    KVX_ROW(GetMacMinorVersion, 0, "MacMinorVersion as integer"),
    KVX_ROW(GetMacBugFixVersion, 0, "MacBugFixVersion as integer"),
    KVX_ROW(GetWinMajorVersion, 0, "WinMajorVersion as integer"),
    KVX_ROW(GetWinMinorVersion, 0, "WinMinorVersion as integer"),
    KVX_ROW(GetWinBuildNumber, 0, "WinBuildNumber as integer"),
    KVX_ROW(GetWinPlatformId, 0, "WinPlatformId as integer"),
    KVX_ROW(GetWinServicePackMajor, 0, "WinServicePackMajor as integer"),
    KVX_ROW(GetWinServicePackMinor, 0, "WinServicePackMinor as integer"),
    KVX_ROW(GetWinSuiteMask, 0, "WinSuiteMask as integer"),
    KVX_ROW(GetWinProductType, 0, "WinProductType as integer"),
    KVX_ROW(GetWinCSDVersion, 0, "WinCSDVersion as string"),
    KVX_ROW(GetWindowsProductKey1, 0, "WinProductKey as string"),
    KVX_ROW(GetWindowsProductKey2, 0,
            "WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string"),
    KVX_ROW(GetSerialNumber, 0, "MacSerialNumber as string"),
    KVX_ROW(GetMacModel, 0, "MacModel as string"),
    KVX_ROW(GetMacUUID, 0, "MacUUID as string"),
    KVX_ROW(GetSystemFont, 0, "SystemFont as string"),
    KVX_ROW(MacVRAMSizeKVX, 0, "MacVRAMSize as Int64"),
    KVX_ROW(MacHasHardwareAcceleratedCoreImageKVX, 0, "MacHasHardwareAcceleratedCoreImage as boolean"),
    KVX_ROW(GetMACAddressKVX, 0, "MACAddress as string"),
    KVX_ROW(GetMACAddressStringKVX, 0, "MACAddressString as string"),
    KVX_ROW(ProcessorCount, 1, "ProcessorCount as integer"),
    KVX_ROW(isWindows2000, 0, "isWindows2000 as Boolean"),
    KVX_ROW(isWindowsXP, 0, "isWindowsXP as Boolean"),
    KVX_ROW(isWindowsVista, 0, "isWindowsVista as Boolean"),
    KVX_ROW(isWindows7, 0, "isWindows7 as Boolean"),
    KVX_ROW(isWindows8, 0, "isWindows8 as Boolean"),
    KVX_ROW(isMacOSX, 0, "isMacOSX as Boolean"),
    KVX_ROW(CPUBrandString, 0, "CPUBrandString as string"),
    KVX_ROW(HardDiscSerial, 0, "HardDiscSerial as string"),
    KVX_ROW(MachineID, 0, "MachineID as string"),
    KVX_ROW(_GetCPUName, 0, "_GetCPUName as string"),
    KVX_ROW(_CurrentProcessorSpeed, 0, "_CurrentProcessorSpeed as Integer"),
    KVX_ROW(_MaximumProcessorSpeed, 0, "_MaximumProcessorSpeed as Integer"),
    KVX_ROW(_MinimumProcessorSpeed, 0, "_MinimumProcessorSpeed as Integer"),
    KVX_ROW(_GetCPUSpeed, -1, "_CPUSpeedHz as double"),
    KVX_ROW(_GetBusSpeed, -1, "_BusSpeed as Integer"),
    KVX_ROW(_GetCPUCount, 0, "_CPUCount as Integer"),
};

#undef KVX_ROW

const char kModuleName[] = "SystemInformationKVX";

template <int Slot>
const REALmoduleDefinition SystemInformationModule = {
    static_cast<REALword>(kREALPluginVersion),
    kModuleName,
    methods<Slot>,
    std::size(methods<Slot>),
    {0, 0, 0, 0, 0, 0, 0, 0},
};

template <size_t... Slot>
constexpr std::array<const REALmoduleDefinition*, sizeof...(Slot)> recordsOf(std::index_sequence<Slot...>) {
  return {&SystemInformationModule<Slot>...};
}
// The record of each host slot.
constexpr auto records = recordsOf(std::make_index_sequence<kvx::hoststrings::kHosts>{});

}  // namespace

void REALRegisterModule(REALmoduleDefinition* record) {
  using kvx::hoststrings::Host;
  auto registerModule = reinterpret_cast<REALPluginRegisterModuleProc>(
      kvx::hoststrings::lookUp(kvx::hoststrings::current(), &Host::registerModule, "PluginRegisterModule"));
  if (registerModule) registerModule(record);
}

// Registers the record of the host being started. The host takes the record by a non-const
// address but never writes it; it stays constant data.
void PluginEntry() {
  const kvx::hoststrings::Host& host = kvx::hoststrings::current();
  const REALmoduleDefinition* record = records[static_cast<size_t>(&host - kvx::hoststrings::hosts)];
  REALRegisterModule(const_cast<REALmoduleDefinition*>(record));
}

// Each start binds the plug-in to the host that calls it, in that host's slot: a host that starts
// it again (the image stays mapped) gets its record again with its entry points looked up
// afresh; another host gets a record of its own, whose rows answer through it alone while the
// first host's rows still answer through the first. Once every slot serves a host, a further
// host gets nothing: no announcement, no module, rather than rows answering through another.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver) {
  int slot = kvx::hoststrings::slotFor(resolver);
  if (slot < 0) return;
  kvx::hoststrings::Host& host = kvx::hoststrings::hosts[slot];
  kvx::hoststrings::bindTo(host, resolver);
  kvx::scope::Call starting(&host);
  // Asked once and not kept: the version is announced only at start-up.
  auto announce = reinterpret_cast<REALRegisterPluginVersionProc>(resolver("RegisterPluginVersion"));
  if (announce) announce(kREALPluginVersion);
  PluginEntry();
}
