// The built bundle's layout and its one exported symbol.
#include <link.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "e2e/support.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kSharedObject = std::string(KVX_BUNDLE) + "/Contents/Linux/SystemInformationKVX.so";

TEST(Bundle, InfoPlistIsExactlyTheBundleInformation) {
  const char* lines[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
      ("<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"),
      "<plist version=\"1.0\">",
      "<dict>",
      "\t<key>CFBundleDevelopmentRegion</key>",
      "\t<string>English</string>",
      "\t<key>CFBundleGetInfoString</key>",
      "\t<string>13.0, SystemInformation of KVX Real Studio Util Plugin (17675)</string>",
      "\t<key>CFBundleIdentifier</key>",
      "\t<string>com.kvx.realstudio.plugins.SystemInformation</string>",
      "\t<key>CFBundleInfoDictionaryVersion</key>",
      "\t<string>6.0</string>",
      "\t<key>CFBundleName</key>",
      "\t<string>KVX Real Studio Util Plugin</string>",
      "\t<key>CFBundleShortVersionString</key>",
      "\t<string>13.0</string>",
      "\t<key>CFBundleSignature</key>",
      "\t<string>?\?\?\?</string>",
      "\t<key>CFBundleVersion</key>",
      "\t<string>13.0</string>",
      "</dict>",
      "</plist>",
  };
  std::string expected;
  for (const char* line : lines) expected += std::string(line) + "\r";
  std::string plist = readAll(std::string(KVX_BUNDLE) + "/Contents/Info.plist");
  EXPECT_EQ(plist, expected);
  EXPECT_EQ(plist.find('\n'), std::string::npos) << "lines end in a carriage return alone";
}

TEST(Bundle, ExportsOnlyREALPluginMain) {
  e2e::Run r = e2e::run("nm -D --defined-only '" + kSharedObject + "'");
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    names.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  EXPECT_EQ(names, std::vector<std::string>{"REALPluginMain"}) << r.out;
}

// Where an address lies among the loaded objects' segments.
struct Placement {
  std::string object;     // the file of the object that holds it; empty when none does
  bool readOnly = false;  // in a segment without write permission, or in one made read-only after relocation
};

Placement placementOf(const void* address) {
  struct Search {
    uintptr_t address;
    Placement found;
  } search{reinterpret_cast<uintptr_t>(address), {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        bool inLoad = false, readOnly = false;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          uintptr_t start = info->dlpi_addr + ph.p_vaddr;
          if (s->address < start || s->address >= start + ph.p_memsz) continue;
          if (ph.p_type == PT_LOAD) {
            inLoad = true;
            readOnly = readOnly || !(ph.p_flags & PF_W);
          }
          if (ph.p_type == PT_GNU_RELRO) readOnly = true;
        }
        if (!inLoad) return 0;
        s->found = {info->dlpi_name, readOnly};
        return 1;
      },
      &search);
  return search.found;
}

// The module record and its method table are constant data: initialised without code, in the
// bundle's read-only memory, so nothing in the process can change what the host calls.
TEST(Bundle, ModuleRecordAndMethodTableAreReadOnlyData) {
  const REALmoduleDefinition* module = e2e::startedModule();
  ASSERT_NE(module, nullptr);
  struct Case {
    const char* what;
    const void* address;
  } cases[] = {
      {"the module record", module},
      {"the first row", &module->methods[0]},
      {"the last row", &module->methods[module->methodCount - 1]},
      {"the module name", module->name},
      {"a declaration", module->methods[0].declaration},
  };
  for (const Case& c : cases) {
    Placement p = placementOf(c.address);
    EXPECT_NE(p.object.find("SystemInformationKVX.so"), std::string::npos) << c.what << " lies in " << p.object;
    EXPECT_TRUE(p.readOnly) << c.what << " is in writable memory";
  }
  // The page of the table is mapped without write permission once the bundle is loaded.
  auto page = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(module->methods));
  std::ifstream maps("/proc/self/maps");
  bool mapped = false;
  for (std::string line; std::getline(maps, line);) {
    unsigned long from = 0, to = 0;
    char permissions[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, permissions) != 3) continue;
    if (page < from || page >= to) continue;
    mapped = true;
    EXPECT_EQ(permissions[1], '-') << line;
  }
  EXPECT_TRUE(mapped);
}

}  // namespace

namespace {

// The dynamic section's flags, as readelf prints them.
std::string dynamicFlags() {
  e2e::Run r = e2e::run("readelf -d '" + kSharedObject + "'");
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream lines(r.out);
  std::string flags;
  for (std::string line; std::getline(lines, line);)
    if (line.find("(FLAGS") != std::string::npos) flags += line + "\n";
  return flags;
}

TEST(Bundle, TakesNoStaticTLSAndIsNeverUnmapped) {
  // Initial-exec TLS in a bundle opened with dlopen takes the loader's small static room: the
  // eleventh load of a second copy failed. Unloading keeps the image (and all it has made).
  std::string flags = dynamicFlags();
  EXPECT_EQ(flags.find("STATIC_TLS"), std::string::npos) << flags;
  EXPECT_NE(flags.find("NODELETE"), std::string::npos) << flags;
}

}  // namespace
