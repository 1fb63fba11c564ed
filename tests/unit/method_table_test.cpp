// The module record and its 57 rows, compared with the published table of methods.
#include <cstring>
#include <string>
#include <utility>

#include "host/method_guard.h"
#include "host/queries.h"
#include "unit/support.h"

// The plug-in's entry point. It gets a function that finds the host's functions by name, and
// registers its module through what that function returns.
extern "C" void REALPluginMain(REALResolver resolver);

namespace {

// One expected row: the declaration text the host sees, and the address that must stand beside it.
struct Row {
  const char* declaration;
  REALproc function;
};
// Each row calls its query behind the boundary guard, which answers the query's neutral value
// should it throw; the first host's rows answer through the first host slot.
template <auto Query, int Neutral = 0>
REALproc fn() {
  // The queries have different signatures, so the pointer is cast to the table's common type; it
  // may be compared as it is, but must be cast back before it is called. Neutral is part of the
  // instantiation, so a row built with another neutral value names a different function.
  return reinterpret_cast<REALproc>(&kvx::guard::Guarded<Query, Neutral, 0>::call);
}

// Order and spelling both count, down to "boolean" against "Boolean", because row i is compared
// with entry i as exact text. Rows that give no neutral value use 0, which stands for false, zero
// or a nil string according to the declared type. The RAM figures and the bus and CPU speed
// queries marked -1 keep a failure apart from a real 0, and ProcessorCount falls back to 1.
const Row kRows[] = {
    {"BusSpeed as double", fn<rbGetBusSpeed, -1>()},
    {"CPUSpeed as double", fn<rbGetCPUSpeed, -1>()},
    {"WindowsAero as boolean", fn<WindowsAero>()},
    {"isLeopard as boolean", fn<isLeopard>()},
    {"isSnowLeopard as boolean", fn<isSnowLeopard>()},
    {"isLion as boolean", fn<isLion>()},
    {"isMountainLion as boolean", fn<isMountainLion>()},
    {"Is64bitWindows as boolean", fn<IsWow64>()},
    {"PhysicalRAM as double", fn<PhysicalRAM, -1>()},
    {"AvailableRAM as double", fn<AvailableRAM, -1>()},
    {"LogicalRAM as double", fn<LogicalRAM, -1>()},
    {"ShortUsername as string", fn<shortusername>()},
    {"UserName as string", fn<username>()},
    {"ComputerName as string", fn<computername>()},
    {"HostName as string", fn<hostname>()},
    {"DomainName as string", fn<domainname>()},
    {"OSVersionString as string", fn<GetOSVersionStr>()},
    {"OSName as string", fn<GetOSName>()},
    {"MacMajorVersion as integer", fn<GetMacMajorVersion>()},
    {"MacMinorVersion as integer", fn<GetMacMinorVersion>()},
    {"MacBugFixVersion as integer", fn<GetMacBugFixVersion>()},
    {"WinMajorVersion as integer", fn<GetWinMajorVersion>()},
    {"WinMinorVersion as integer", fn<GetWinMinorVersion>()},
    {"WinBuildNumber as integer", fn<GetWinBuildNumber>()},
    {"WinPlatformId as integer", fn<GetWinPlatformId>()},
    {"WinServicePackMajor as integer", fn<GetWinServicePackMajor>()},
    {"WinServicePackMinor as integer", fn<GetWinServicePackMinor>()},
    {"WinSuiteMask as integer", fn<GetWinSuiteMask>()},
    {"WinProductType as integer", fn<GetWinProductType>()},
    {"WinCSDVersion as string", fn<GetWinCSDVersion>()},
    {"WinProductKey as string", fn<GetWindowsProductKey1>()},
    {"WinProductKey(path as string, name as string, keyStartIndex as integer = 52) as string",
     fn<GetWindowsProductKey2>()},
    {"MacSerialNumber as string", fn<GetSerialNumber>()},
    {"MacModel as string", fn<GetMacModel>()},
    {"MacUUID as string", fn<GetMacUUID>()},
    {"SystemFont as string", fn<GetSystemFont>()},
    {"MacVRAMSize as Int64", fn<MacVRAMSizeKVX>()},
    {"MacHasHardwareAcceleratedCoreImage as boolean", fn<MacHasHardwareAcceleratedCoreImageKVX>()},
    {"MACAddress as string", fn<GetMACAddressKVX>()},
    {"MACAddressString as string", fn<GetMACAddressStringKVX>()},
    {"ProcessorCount as integer", fn<ProcessorCount, 1>()},
    {"isWindows2000 as Boolean", fn<isWindows2000>()},
    {"isWindowsXP as Boolean", fn<isWindowsXP>()},
    {"isWindowsVista as Boolean", fn<isWindowsVista>()},
    {"isWindows7 as Boolean", fn<isWindows7>()},
    {"isWindows8 as Boolean", fn<isWindows8>()},
    {"isMacOSX as Boolean", fn<isMacOSX>()},
    {"CPUBrandString as string", fn<CPUBrandString>()},
    {"HardDiscSerial as string", fn<HardDiscSerial>()},
    {"MachineID as string", fn<MachineID>()},
    {"_GetCPUName as string", fn<_GetCPUName>()},
    {"_CurrentProcessorSpeed as Integer", fn<_CurrentProcessorSpeed>()},
    {"_MaximumProcessorSpeed as Integer", fn<_MaximumProcessorSpeed>()},
    {"_MinimumProcessorSpeed as Integer", fn<_MinimumProcessorSpeed>()},
    {"_CPUSpeedHz as double", fn<_GetCPUSpeed, -1>()},
    {"_BusSpeed as Integer", fn<_GetBusSpeed, -1>()},
    {"_CPUCount as Integer", fn<_GetCPUCount>()},
};

using MethodTable = kvxtest::QueryTest;

// Starts the plug-in with the emulator's resolver, then walks the one module it registered side by
// side with kRows.
TEST_F(MethodTable, EveryRowInOrderWithItsDeclarationFunctionAndFlags) {
  REALPluginMain(&hostemu::Host::resolve);
  // Fatal on purpose: the next line takes the first module, which must exist.
  ASSERT_EQ(host.modules.size(), 1u);
  const REALmoduleDefinition* m = host.modules[0];
  EXPECT_EQ(m->version, 9u);
  EXPECT_STREQ(m->name, "SystemInformationKVX");
  for (REALword w : m->reserved) EXPECT_EQ(w, 0u);
  constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);
  // Also fatal, because the loop below runs to kCount and would read past the end of a shorter
  // table.
  ASSERT_EQ(m->methodCount, kCount);
  for (size_t i = 0; i < kCount; ++i) {
    const REALmethodDefinition& row = m->methods[i];
    EXPECT_STREQ(row.declaration, kRows[i].declaration) << "row " << i + 1;
    EXPECT_EQ(row.function, kRows[i].function) << "row " << i + 1 << " " << kRows[i].declaration;
    EXPECT_EQ(row.setterFunction, nullptr) << "row " << i + 1;
    EXPECT_EQ(row.flags, 4u) << "row " << i + 1;
  }
}

// One host string built by each host: the emulator's strings, counted per host.
template <int H>
struct CountingHost {
  // Each value of H has its own copy of these statics. The resolver and the functions it returns
  // are plain pointers without a context argument, so the type itself has to tell which host was
  // called.
  static inline int built = 0;
  static inline const REALmoduleDefinition* module = nullptr;
  static void registerModule(REALmoduleDefinition* m) { module = m; }
  // Counts the call for this host, then lets the shared emulator make the string, so the result
  // can be read back like any other emulator string.
  static REALstring build(const void* bytes, int32_t length) {
    ++built;
    return hostemu::host().makeString(std::string(static_cast<const char*>(bytes), static_cast<size_t>(length)), 0);
  }
  // Replaces the registration and string-building functions with this host's own and passes other
  // names on to the emulator. That makes a string built through the wrong host show up in the
  // wrong counter.
  static void* resolve(const char* name) {
    std::string n = name;
    if (n == "PluginRegisterModule") return reinterpret_cast<void*>(&registerModule);
    if (n == "REALBuildString") return reinterpret_cast<void*>(&build);
    // This host offers no such function, and the plug-in is expected to register its module all
    // the same.
    if (n == "RegisterPluginVersion") return nullptr;
    return hostemu::Host::resolve(name);
  }
};

// The comma fold runs from left to right, so host 0 starts first and the last host starts once the
// others hold their slots. A host's module and counter are cleared just before its own start, so a
// null module afterwards means that nothing was registered.
template <int... H>
void startEach(std::integer_sequence<int, H...>) {
  ((CountingHost<H>::module = nullptr, CountingHost<H>::built = 0, REALPluginMain(&CountingHost<H>::resolve)), ...);
}

// Starts one host more than there are slots, then checks that the records are separate and that a
// row called through a record builds its string with that record's host.
TEST_F(MethodTable, EachHostGetsARecordOfItsOwnWhoseRowsBuildThroughIt) {
  constexpr int kSlots = kvx::hoststrings::kHosts;
  gResolver = nullptr;  // every slot free, as at load
  startEach(std::make_integer_sequence<int, kSlots + 1>{});
  // Written out by hand, since a template argument cannot come from a loop variable; the
  // static_assert below stops the build if kHosts changes and this list does not.
  const REALmoduleDefinition* records[] = {CountingHost<0>::module, CountingHost<1>::module, CountingHost<2>::module,
                                           CountingHost<3>::module, CountingHost<4>::module};
  static_assert(kSlots + 1 == sizeof records / sizeof records[0], "one record a host and one past the last slot");
  int* built[] = {&CountingHost<0>::built, &CountingHost<1>::built, &CountingHost<2>::built, &CountingHost<3>::built,
                  &CountingHost<4>::built};
  EXPECT_EQ(records[kSlots], nullptr) << "past the last slot nothing is registered";
  for (int h = 0; h < kSlots; ++h) {
    SCOPED_TRACE(h);
    ASSERT_NE(records[h], nullptr);
    ASSERT_EQ(records[h]->methodCount, records[0]->methodCount);
    // Comparing with the earlier hosts is enough to cover each pair: host 3 is checked against 0,
    // 1 and 2.
    for (int other = 0; other < h; ++other) EXPECT_NE(records[h]->methods, records[other]->methods);
    for (REALword i = 0; i < records[h]->methodCount; ++i) {
      EXPECT_STREQ(records[h]->methods[i].declaration, records[0]->methods[i].declaration);
      // The declarations are compared for the whole table, but only this row is called: it takes
      // no arguments and returns a string, so it must go through the host's builder.
      if (std::string(records[h]->methods[i].declaration) != "OSName as string") continue;
      int before[kSlots + 1];
      // Taken just before the call, so strings built earlier, during start-up or for another host,
      // do not count.
      for (int k = 0; k <= kSlots; ++k) before[k] = *built[k];
      // Casts the pointer back to the query's real signature, as calling it through another type
      // would be undefined.
      auto name = kvxtest::take(reinterpret_cast<REALstring (*)()>(records[h]->methods[i].function)());
      ASSERT_TRUE(name);
      EXPECT_EQ(name->bytes, "Mac OS X");
      // The comparison k == h adds 1 for the calling host and 0 for the rest: with h = 2 only the
      // third counter may rise, and the host without a slot must not move either.
      for (int k = 0; k <= kSlots; ++k) EXPECT_EQ(*built[k], before[k] + (k == h)) << "built by host " << k;
    }
  }
  REALPluginMain(&CountingHost<1>::resolve);
  EXPECT_EQ(CountingHost<1>::module, records[1]) << "a host that starts the plug-in again gets its record again";
  expectNothingLeftAlive();
}

}  // namespace
