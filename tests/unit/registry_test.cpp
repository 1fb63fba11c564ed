// The registry stand-in's contract: matching consumes its dictionary, iterators give services in
// registry order, parents live in the service plane, property copies belong to the caller,
// property matching needs every entry equal, and every registry object is counted.
#include <string>
#include <vector>

#include "CoreFoundation/object.h"
#include "CoreGraphics/CoreGraphics.h"
#include "IOKit/counts.h"
#include "unit/support.h"

namespace {

using kvx::iokit::Kind;
using kvx::platform::RegistryEntry;
using kvx::platform::Value;

// The parent is the index that registryTree.add returned for an earlier entry; -1 means none.
RegistryEntry entry(std::string className, std::vector<std::pair<std::string, Value>> properties = {},
                    int parent = -1) {
  RegistryEntry e;
  e.className = std::move(className);
  e.properties = std::move(properties);
  e.parent = parent;
  return e;
}

// The property copy is the caller's, so it is released here; otherwise the tests that expect no
// live objects would fail.
std::string nameOf(io_object_t service) {
  CFTypeRef name = IORegistryEntryCreateCFProperty(service, CFSTR("name"), kCFAllocatorDefault, 0);
  std::string text;
  kvx::cf::stringValue(name, text);
  if (name) CFRelease(name);
  return text;
}

// The names of every service a matching dictionary selects, in iterator order.
std::vector<std::string> namesMatching(CFMutableDictionaryRef matching) {
  // The look-up consumes the dictionary, so callers must not release or use it afterwards.
  io_iterator_t it = 0;
  EXPECT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, matching, &it), KERN_SUCCESS);
  std::vector<std::string> names;
  // A zero handle ends the walk. Each service and the iterator itself are counted objects and need
  // a release of their own.
  while (io_object_t s = IOIteratorNext(it)) {
    names.push_back(nameOf(s));
    IOObjectRelease(s);
  }
  IOObjectRelease(it);
  return names;
}

// Three disks lie between entries of other classes, so both the class filter and the registry
// order show. d1 and d2 share n = 2 and differ in "on", which d0 lacks; the property matching test
// depends on these values.
class Registry : public kvxtest::QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    auto& r = fake->registryTree;
    int controller = r.add(entry("Controller", {{"name", Value::string("c0")}}));
    r.add(entry("Disk", {{"name", Value::string("d0")}, {"n", Value::number(1)}}, controller));
    r.add(entry("Other", {{"name", Value::string("o0")}}));
    // No entry has index 99, so d1 names a parent that cannot be found, unlike d2, which names
    // none.
    r.add(entry("Disk", {{"name", Value::string("d1")}, {"n", Value::number(2)}, {"on", Value::boolean_(true)}}, 99));
    r.add(entry("Disk", {{"name", Value::string("d2")}, {"n", Value::number(2)}, {"on", Value::boolean_(false)}}));
  }
};

TEST_F(Registry, MatchingTakesOverItsDictionaryAndGivesRegistryOrder) {
  CFMutableDictionaryRef matching = IOServiceMatching("Disk");
  ASSERT_NE(matching, nullptr);
  // A value got from a dictionary is borrowed: it is not released, and its text is copied out
  // before the look-up below frees the dictionary.
  CFTypeRef provider = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"));
  std::string className;
  EXPECT_TRUE(kvx::cf::stringValue(provider, className));
  EXPECT_EQ(className, "Disk");
  EXPECT_EQ(namesMatching(matching), (std::vector<std::string>{"d0", "d1", "d2"}));
  EXPECT_EQ(kvx::cf::liveCount(kvx::cf::Kind::Dictionary), 0) << "the look-up releases the matching dictionary";
  EXPECT_TRUE(namesMatching(IOServiceMatching("Absent")).empty());
  EXPECT_EQ(IOServiceMatching(nullptr), nullptr);
}

TEST_F(Registry, EveryLookUpReadsTheRegistryAfresh) {
  EXPECT_EQ(namesMatching(IOServiceMatching("Other")), std::vector<std::string>{"o0"});
  fake->registryTree.add(entry("Other", {{"name", Value::string("o1")}}));
  EXPECT_EQ(namesMatching(IOServiceMatching("Other")), (std::vector<std::string>{"o0", "o1"}));
  // The single look-up gives the first match, o0, though o1 matches too.
  io_service_t first = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("Other"));
  EXPECT_EQ(nameOf(first), "o0");
  IOObjectRelease(first);
  // One build for each of the three look-ups; walking an iterator and reading a name add none.
  EXPECT_EQ(fake->registryBuilds, 3);
}

TEST_F(Registry, FailedLookUpsSetNothingAndStillConsume) {
  io_iterator_t it = 0;
  EXPECT_NE(IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &it), KERN_SUCCESS);
  // 0x7777 is not a port the registry serves. The call fails but still has to free the dictionary,
  // which the live count at the end of the test shows.
  EXPECT_NE(IOServiceGetMatchingServices(0x7777, IOServiceMatching("Disk"), &it), KERN_SUCCESS);
  EXPECT_EQ(it, 0u);
  EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, nullptr), 0u);
  EXPECT_EQ(IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("Absent")), 0u);
  EXPECT_EQ(kvx::cf::liveTotal(), 0);
}

TEST_F(Registry, MasterPort) {
  mach_port_t port = 0;
  ASSERT_EQ(IOMasterPort(MACH_PORT_NULL, &port), KERN_SUCCESS);
  EXPECT_EQ(namesMatching(IOServiceMatching("Other")), std::vector<std::string>{"o0"});
  io_iterator_t it = 0;
  // The port handed out works like the default one used just above. The iterator is released
  // without being walked.
  ASSERT_EQ(IOServiceGetMatchingServices(port, IOServiceMatching("Other"), &it), KERN_SUCCESS);
  IOObjectRelease(it);
  fake->masterPort = false;
  EXPECT_EQ(IOMasterPort(MACH_PORT_NULL, &port), KERN_FAILURE);
}

TEST_F(Registry, ParentsInTheServicePlane) {
  io_iterator_t it = 0;
  ASSERT_EQ(IOServiceGetMatchingServices(kIOMasterPortDefault, IOServiceMatching("Disk"), &it), KERN_SUCCESS);
  // Declarators are evaluated left to right, so the handles follow registry order.
  io_object_t d0 = IOIteratorNext(it), d1 = IOIteratorNext(it), d2 = IOIteratorNext(it);
  EXPECT_EQ(IOIteratorNext(it), 0u);
  EXPECT_EQ(IOIteratorNext(it), 0u) << "an exhausted iterator stays at its end";
  io_registry_entry_t parent = 0;
  ASSERT_EQ(IORegistryEntryGetParentEntry(d0, "IOService", &parent), KERN_SUCCESS);
  EXPECT_EQ(nameOf(parent), "c0");
  // The three disks and the parent; the iterator is of another kind and not in this count.
  EXPECT_EQ(kvx::iokit::liveCount(Kind::Service), 4);
  // Stays 0 through four failures: an entry at the top, a parent index that leads nowhere, no
  // parent, and a plane other than the service plane.
  io_registry_entry_t none = 0;
  EXPECT_NE(IORegistryEntryGetParentEntry(parent, "IOService", &none), KERN_SUCCESS) << "no parent";
  EXPECT_NE(IORegistryEntryGetParentEntry(d1, "IOService", &none), KERN_SUCCESS) << "parent look-up fails";
  EXPECT_NE(IORegistryEntryGetParentEntry(d2, "IOService", &none), KERN_SUCCESS);
  EXPECT_NE(IORegistryEntryGetParentEntry(d0, "IODeviceTree", &none), KERN_SUCCESS);
  EXPECT_EQ(none, 0u);
  for (io_object_t o : {parent, d0, d1, d2, it}) EXPECT_EQ(IOObjectRelease(o), KERN_SUCCESS);
  // Taken first so that the deliberate second release of d0 is measured as a difference of one.
  long bad = kvx::iokit::badReleases();
  EXPECT_NE(IOObjectRelease(d0), KERN_SUCCESS) << "a released handle is gone";
  EXPECT_EQ(kvx::iokit::badReleases(), bad + 1) << "and releasing it again is seen";
  // Tells the fixture that this one bad release was intended. The live count after it must still
  // be 0, so a refused release changes nothing.
  allowBadReleases(1);
  EXPECT_EQ(kvx::iokit::liveTotal(), 0);
}

TEST_F(Registry, PropertyCopiesBelongToTheCaller) {
  // Leaves "All" as the sole entry. Its byte value is built with an explicit length because it
  // starts with a NUL, and the "bad" text is a lone 0xFF, which is not valid UTF-8.
  fake->registryTree.entries.clear();
  fake->registryTree.add(
      entry("All", {{"text", Value::string("caf\xC3\xA9")},
                    {"bytes", Value::data(std::string("\0\x01\xFF", 3))},
                    {"count", Value::number(-5)},
                    {"flag", Value::boolean_(true)},
                    {"table", Value::dictionary({{"inner", Value::string("x")}, {"deep", Value::dictionary({})}})},
                    {"bad", Value::string("\xFF")}}));
  io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("All"));
  ASSERT_NE(s, 0u);
  CFTypeRef text = IORegistryEntryCreateCFProperty(s, CFSTR("text"), kCFAllocatorDefault, 0);
  CFTypeRef again = IORegistryEntryCreateCFProperty(s, CFSTR("text"), kCFAllocatorDefault, 0);
  EXPECT_NE(text, again) << "each copy is a new object";
  // The caller holds the only reference, so one release frees the copy.
  EXPECT_EQ(CFGetRetainCount(text), 1);
  std::string utf8;
  EXPECT_TRUE(kvx::cf::stringValue(text, utf8));
  EXPECT_EQ(utf8, "caf\xC3\xA9");
  CFTypeRef bytes = IORegistryEntryCreateCFProperty(s, CFSTR("bytes"), kCFAllocatorDefault, 0);
  // Has to stop the test on a mismatch, since the casts below rely on the type.
  ASSERT_EQ(CFGetTypeID(bytes), CFDataGetTypeID());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(static_cast<CFDataRef>(bytes))),
                        static_cast<size_t>(CFDataGetLength(static_cast<CFDataRef>(bytes)))),
            std::string("\0\x01\xFF", 3));
  CFTypeRef count = IORegistryEntryCreateCFProperty(s, CFSTR("count"), kCFAllocatorDefault, 0);
  SInt64 n = 0;
  EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(count), kCFNumberSInt64Type, &n));
  EXPECT_EQ(n, -5);
  // Booleans are shared constants, so this is compared by pointer and left out of the releases
  // below.
  EXPECT_EQ(IORegistryEntryCreateCFProperty(s, CFSTR("flag"), kCFAllocatorDefault, 0), kCFBooleanTrue);
  CFTypeRef table = IORegistryEntryCreateCFProperty(s, CFSTR("table"), kCFAllocatorDefault, 0);
  ASSERT_EQ(CFGetTypeID(table), CFDictionaryGetTypeID());
  // The empty nested dictionary counts as an entry; it is not dropped.
  EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(table)), 2);
  EXPECT_EQ(IORegistryEntryCreateCFProperty(s, CFSTR("bad"), kCFAllocatorDefault, 0), nullptr);
  EXPECT_EQ(IORegistryEntryCreateCFProperty(s, CFSTR("absent"), kCFAllocatorDefault, 0), nullptr);
  // A zero handle gives null, just as an absent property or unreadable text does.
  EXPECT_EQ(IORegistryEntryCreateCFProperty(0, CFSTR("text"), kCFAllocatorDefault, 0), nullptr);
  for (CFTypeRef o : {text, again, bytes, count, table}) CFRelease(o);
  EXPECT_EQ(kvx::cf::liveTotal(), 0);

  CFMutableDictionaryRef all = nullptr;
  ASSERT_EQ(IORegistryEntryCreateCFProperties(s, &all, kCFAllocatorDefault, 0), KERN_SUCCESS);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(CFDictionaryGetCount(all), 5) << "every property but the one that is not text";
  CFRelease(all);
  IOObjectRelease(s);
}

TEST_F(Registry, PropertyTableThatCannotBeRead) {
  // Entry 0 is the Controller, the first one SetUp adds.
  fake->registryTree.entries[0].propertyTableFails = true;
  io_service_t s = IOServiceGetMatchingService(kIOMasterPortDefault, IOServiceMatching("Controller"));
  // Starts as a non-null dummy that is never dereferenced, so the null check shows that the
  // failing call itself cleared it.
  CFMutableDictionaryRef all = reinterpret_cast<CFMutableDictionaryRef>(1);
  EXPECT_NE(IORegistryEntryCreateCFProperties(s, &all, kCFAllocatorDefault, 0), KERN_SUCCESS);
  EXPECT_EQ(all, nullptr);
  EXPECT_EQ(nameOf(s), "c0") << "single properties still read";
  IOObjectRelease(s);
}

struct MatchCase {
  const char* name;
  std::vector<std::pair<const char*, CFTypeRef>> wanted;  // taken over by the case
  std::vector<std::string> expected;
};

TEST_F(Registry, PropertyMatchNeedsEveryEntryEqual) {
  CFNumberRef two = kvx::cf::makeInteger(2), one = kvx::cf::makeInteger(1);
  CFStringRef twoText = kvx::cf::makeString("2");
  // Expectations follow SetUp's values. d0 has n = 1 but no "on", and lacking it is not the same
  // as false, so asking for false finds d2 alone. The string "2" does not equal the number 2.
  const MatchCase cases[] = {
      {"one entry", {{"n", two}}, {"d1", "d2"}},
      {"two entries", {{"n", two}, {"on", kCFBooleanTrue}}, {"d1"}},
      {"false matches false", {{"on", kCFBooleanFalse}}, {"d2"}},
      {"a property the entry lacks", {{"on", kCFBooleanTrue}, {"n", one}}, {}},
      {"same text, other kind", {{"n", twoText}}, {}},
      {"empty table", {}, {"d0", "d1", "d2"}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    CFMutableDictionaryRef match = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    // CFSTR takes only literals, so the run-time key uses the underlying call; constant strings
    // need no release.
    for (auto& [key, value] : c.wanted) CFDictionarySetValue(match, __CFStringMakeConstantString(key), value);
    // Keeps its class entry beside the property table, so the empty table selects the three disks
    // and not the whole registry.
    CFMutableDictionaryRef matching = IOServiceMatching("Disk");
    CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), match);
    // The outer dictionary holds its own reference, so the table lives until the look-up consumes
    // that dictionary.
    CFRelease(match);
    EXPECT_EQ(namesMatching(matching), c.expected);
  }
  // Released only after the loop because several cases share these values; the dictionaries
  // retained them separately.
  for (CFTypeRef o : {CFTypeRef(two), CFTypeRef(one), CFTypeRef(twoText)}) CFRelease(o);
}

TEST_F(Registry, DisplayServicesBelongToTheDisplaySystem) {
  kvx::platform::Display d;
  d.id = 7;
  d.framebuffer = entry("IOFramebuffer", {{"name", Value::string("fb")}});
  // The list holds a copy of d, so the later change is made through displayList.
  fake->displayList = {d};
  io_service_t s = CGDisplayIOServicePort(7);
  ASSERT_NE(s, 0u);
  EXPECT_EQ(nameOf(s), "fb");
  // The service is borrowed, so this test never releases it.
  EXPECT_EQ(kvx::iokit::liveTotal(), 0) << "not counted as the caller's";
  fake->displayList[0].framebuffer.properties[0].second = Value::string("fb2");
  CGDisplayCount count = 0;
  CGGetActiveDisplayList(0, nullptr, &count);  // a new scan of the displays
  EXPECT_EQ(CGDisplayIOServicePort(7), s) << "one service per display";
  EXPECT_EQ(nameOf(s), "fb2") << "answering from the display as last scanned";
  EXPECT_EQ(CGDisplayIOServicePort(8), 0u);
  // Display services come from the display list, without building the registry.
  EXPECT_EQ(fake->registryBuilds, 0);
}

}  // namespace
