// The I/O registry stand-in. Handles name live objects in a table; a service refers to an entry
// of a registry snapshot taken at the matching call (the registry is live: nothing is kept across
// look-ups), an iterator to its snapshot and how far it has matched. Entries are matched as the
// caller asks for them, so a look-up that stops early leaves the rest unproduced. Property values
// become new CF objects on every copy.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "CoreFoundation/object.h"
#include "IOKit/IOKit.h"
#include "IOKit/counts.h"
#include "IOKit/display_service.h"
#include "calls/faults.h"
#include "calls/fork.h"
#include "calls/scope.h"
#include "machine/machine.h"

const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;

namespace {

using kvx::iokit::Kind;
using kvx::platform::Registry;
using kvx::platform::RegistryEntry;
using kvx::platform::Value;

constexpr mach_port_t kMasterPort = 0x0B03;

struct Object {
  Kind kind = Kind::Service;
  bool counted = true;
  std::shared_ptr<Registry> registry;
  int index = -1;                      // a service's entry
  CFDictionaryRef matching = nullptr;  // an iterator's matching dictionary, which it owns
  size_t cursor = 0;                   // the next entry an iterator tests
  uint64_t call = 0;                   // the method call that obtained it
};

// Every handle lives in one table behind one lock, so the registry can be used from several
// threads as the platform's can. The lock is held only to find or change a handle, never while
// the machine builds or produces a registry's entries.
struct Table {
  std::mutex lock;
  std::map<io_object_t, Object> objects;
  std::map<uint32_t, io_object_t> displays;
  long live[static_cast<size_t>(Kind::KindCount)] = {};
  long servicesHandedOut = 0;
  long badReleases = 0;
  io_object_t lastHandle = 0x100;

  io_object_t add(Object o) {
    do ++lastHandle;
    while (lastHandle == 0 || objects.count(lastHandle));
    if (o.counted) ++live[static_cast<size_t>(o.kind)];
    if (o.counted && o.kind == Kind::Service) ++servicesHandedOut;
    o.call = kvx::scope::current();
    objects.emplace(lastHandle, std::move(o));
    return lastHandle;
  }
  Object* find(io_object_t handle) {
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : &it->second;
  }
};

Table& table() {
  static Table t;
  return t;
}

using Guard = std::lock_guard<std::mutex>;

}  // namespace

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "registry", 800, [] { kvx::forking::take(table().lock); }, [] { kvx::forking::giveBack(table().lock); });
}  // namespace

namespace {

// The entry a service handle names; the table's lock must be held.
const RegistryEntry* entryOf(Table& t, io_object_t handle) {
  const Object* o = t.find(handle);
  if (!o || o->kind != Kind::Service || !o->registry) return nullptr;
  if (o->index < 0 || static_cast<size_t>(o->index) >= o->registry->entries.size()) return nullptr;
  return &o->registry->entries[static_cast<size_t>(o->index)];
}

io_service_t newService(Table& t, std::shared_ptr<Registry> registry, int index) {
  Object o;
  o.registry = std::move(registry);
  o.index = index;
  return t.add(std::move(o));
}

bool validPort(mach_port_t port) { return port == kIOMasterPortDefault || port == kMasterPort; }

// A new CF object holding a property value; null for text that is not UTF-8.
CFTypeRef toCF(const Value& v) {
  switch (v.kind) {
    case Value::Kind::String: return kvx::cf::makeString(v.bytes);
    case Value::Kind::Data: return kvx::cf::makeData(v.bytes.data(), v.bytes.size());
    case Value::Kind::Integer: return kvx::cf::makeInteger(v.integer);
    case Value::Kind::Real: return kvx::cf::makeReal(v.real);
    case Value::Kind::Boolean: return v.boolean ? kCFBooleanTrue : kCFBooleanFalse;
    case Value::Kind::Dictionary: {
      CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
      if (!d) return nullptr;
      for (const auto& [name, value] : v.entries) {
        CFStringRef key = kvx::cf::makeString(name);
        CFTypeRef item = toCF(value);
        if (key && item) CFDictionarySetValue(d, key, item);
        if (key) CFRelease(key);
        if (item) CFRelease(item);
      }
      return d;
    }
    case Value::Kind::Array: {
      std::vector<CFTypeRef> items;
      for (const Value& item : v.items)
        if (CFTypeRef o = toCF(item)) items.push_back(o);
      CFArrayRef a = CFArrayCreate(kCFAllocatorDefault, items.data(), static_cast<CFIndex>(items.size()), nullptr);
      for (CFTypeRef o : items) CFRelease(o);
      return a;
    }
  }
  return nullptr;
}

const Value* propertyOf(const RegistryEntry& e, std::string_view name) {
  for (const auto& [key, value] : e.properties)
    if (key == name) return &value;
  return nullptr;
}

// Every entry of `wanted` is a property of the entry with an equal value.
bool propertiesMatch(const RegistryEntry& e, const __CFDictionary& wanted) {
  for (const auto& [key, value] : wanted.entries) {
    std::string name;
    if (!kvx::cf::stringValue(key, name)) return false;
    const Value* have = propertyOf(e, name);
    if (!have) return false;
    CFTypeRef copy = toCF(*have);
    bool equal = copy && CFEqual(copy, value);
    if (copy) CFRelease(copy);
    if (!equal) return false;
  }
  return true;
}

bool matches(const RegistryEntry& e, CFDictionaryRef matching) {
  if (CFTypeRef provider = CFDictionaryGetValue(matching, CFSTR("IOProviderClass"))) {
    std::string className;
    if (!kvx::cf::stringValue(provider, className) || className != e.className) return false;
  }
  if (CFTypeRef match = CFDictionaryGetValue(matching, CFSTR("IOPropertyMatch"))) {
    if (const auto* d = kvx::cf::as<__CFDictionary>(match, kvx::cf::Kind::Dictionary)) return propertiesMatch(e, *d);
    // An array of property tables matches when any one of them does.
    if (const auto* a = kvx::cf::as<__CFArray>(match, kvx::cf::Kind::Array)) {
      for (CFTypeRef item : a->values)
        if (const auto* d = kvx::cf::as<__CFDictionary>(item, kvx::cf::Kind::Dictionary))
          if (propertiesMatch(e, *d)) return true;
    }
    return false;
  }
  return true;
}

// A fresh registry for a look-up with this matching dictionary.
std::shared_ptr<Registry> snapshotFor(CFDictionaryRef matching) {
  std::string className;
  kvx::cf::stringValue(CFDictionaryGetValue(matching, CFSTR("IOProviderClass")), className);
  return std::make_shared<Registry>(kvx::platform::machine().registry(className));
}

// The index of the next entry from `cursor` on that matches, producing entries as far as needed;
// -1 when none is left.
int nextMatch(Registry& registry, CFDictionaryRef matching, size_t& cursor) {
  while (registry.reach(cursor)) {
    size_t at = cursor++;
    if (matches(registry.entries[at], matching)) return static_cast<int>(at);
  }
  return -1;
}

// Releases a matching dictionary when it goes out of scope: a look-up consumes the caller's.
struct Consumed {
  CFDictionaryRef matching;
  ~Consumed() {
    if (matching) CFRelease(matching);
  }
};

}  // namespace

namespace kvx::iokit {

long liveCount(Kind kind) {
  Table& t = table();
  Guard g(t.lock);
  return t.live[static_cast<size_t>(kind)];
}

long liveTotal() {
  Table& t = table();
  Guard g(t.lock);
  long total = 0;
  for (long n : t.live) total += n;
  return total;
}

long servicesHandedOut() {
  Table& t = table();
  Guard g(t.lock);
  return t.servicesHandedOut;
}

long badReleases() {
  Table& t = table();
  Guard g(t.lock);
  return t.badReleases;
}

const char* kindName(Kind kind) { return kind == Kind::Service ? "service" : "iterator"; }

void releaseMadeIn(uint64_t call) {
  if (call == 0) return;
  std::vector<io_object_t> held;
  {
    Table& t = table();
    Guard g(t.lock);
    for (const auto& [handle, o] : t.objects)
      if (o.counted && o.call == call) held.push_back(handle);
  }
  for (io_object_t handle : held) IOObjectRelease(handle);
}

io_service_t displayService(uint32_t displayId, const platform::RegistryEntry& framebuffer) {
  auto snapshot = std::make_shared<Registry>();
  RegistryEntry entry = framebuffer;
  entry.parent = -1;
  snapshot->add(std::move(entry));
  Table& t = table();
  Guard g(t.lock);
  auto it = t.displays.find(displayId);
  if (it != t.displays.end()) {
    if (Object* o = t.find(it->second)) {
      o->registry = std::move(snapshot);
      return it->second;
    }
  }
  Object o;
  o.counted = false;
  o.registry = std::move(snapshot);
  o.index = 0;
  io_service_t handle = t.add(std::move(o));
  t.displays[displayId] = handle;
  return handle;
}

}  // namespace kvx::iokit

kern_return_t IOMasterPort(mach_port_t, mach_port_t* masterPort) {
  if (!masterPort) return kIOReturnBadArgument;
  if (!kvx::platform::machine().masterPortAvailable()) return KERN_FAILURE;
  *masterPort = kMasterPort;
  return KERN_SUCCESS;
}

CFMutableDictionaryRef IOServiceMatching(const char* className) {
  if (!className || kvx::faults::crossing()) return nullptr;
  CFStringRef name = kvx::cf::makeString(className);
  if (!name) return nullptr;
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  if (d) CFDictionarySetValue(d, CFSTR("IOProviderClass"), name);
  CFRelease(name);
  return d;
}

io_service_t IOServiceGetMatchingService(mach_port_t masterPort, CFDictionaryRef matching) {
  if (!matching) return 0;
  Consumed consumed{matching};
  if (!validPort(masterPort) || kvx::faults::crossing()) return 0;
  std::shared_ptr<Registry> registry = snapshotFor(matching);
  // The registry is this look-up's alone until a service holds it: its entries are produced
  // without the table's lock.
  size_t cursor = 0;
  int found = nextMatch(*registry, matching, cursor);
  if (found < 0) return 0;
  Table& t = table();
  Guard g(t.lock);
  return newService(t, std::move(registry), found);
}

kern_return_t IOServiceGetMatchingServices(mach_port_t masterPort, CFDictionaryRef matching, io_iterator_t* iterator) {
  if (!matching) return kIOReturnBadArgument;
  Consumed consumed{matching};
  if (!iterator || !validPort(masterPort)) return kIOReturnBadArgument;
  if (kvx::faults::crossing()) return kIOReturnNoMemory;
  Object o;
  o.kind = Kind::Iterator;
  o.registry = snapshotFor(matching);
  o.matching = matching;
  Table& t = table();
  Guard g(t.lock);
  *iterator = t.add(std::move(o));
  consumed.matching = nullptr;  // the iterator owns it now
  return KERN_SUCCESS;
}

// The entries are produced without the table's lock (the host's fork never waits for the reads
// that make them): an iterator, like the platform's, is used by one thread at a time, and its
// registry is reached only through the handles of its look-up.
io_object_t IOIteratorNext(io_iterator_t iterator) {
  if (kvx::faults::crossing()) return 0;
  Table& t = table();
  std::shared_ptr<Registry> registry;
  CFDictionaryRef matching = nullptr;
  size_t cursor = 0;
  {
    Guard g(t.lock);
    Object* o = t.find(iterator);
    if (!o || o->kind != Kind::Iterator || !o->registry) return 0;
    registry = o->registry;
    matching = o->matching;
    cursor = o->cursor;
    CFRetain(matching);
  }
  int index = nextMatch(*registry, matching, cursor);
  CFRelease(matching);
  Guard g(t.lock);
  Object* o = t.find(iterator);
  if (!o || o->registry != registry) return 0;
  o->cursor = cursor;
  return index < 0 ? 0 : newService(t, std::move(registry), index);
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const char* plane, io_registry_entry_t* parent) {
  if (kvx::faults::crossing()) return kIOReturnNoMemory;
  Table& t = table();
  Guard g(t.lock);
  const RegistryEntry* e = entryOf(t, entry);
  if (!e || !plane || !parent || std::strcmp(plane, "IOService") != 0) return kIOReturnBadArgument;
  std::shared_ptr<Registry> registry = t.find(entry)->registry;
  // Parents come before their children, so the parent is among the entries already produced.
  if (e->parent < 0 || static_cast<size_t>(e->parent) >= registry->entries.size()) return kIOReturnNoDevice;
  *parent = newService(t, std::move(registry), e->parent);
  return KERN_SUCCESS;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef, IOOptionBits) {
  std::string name;
  if (!kvx::cf::stringValue(key, name) || kvx::faults::crossing()) return nullptr;
  Table& t = table();
  Guard g(t.lock);
  const RegistryEntry* e = entryOf(t, entry);
  if (!e) return nullptr;
  const Value* v = propertyOf(*e, name);
  return v ? toCF(*v) : nullptr;
}

kern_return_t IORegistryEntryCreateCFProperties(io_registry_entry_t entry, CFMutableDictionaryRef* properties,
                                                CFAllocatorRef, IOOptionBits) {
  if (!properties) return kIOReturnBadArgument;
  *properties = nullptr;
  if (kvx::faults::crossing()) return kIOReturnNoMemory;
  Table& t = table();
  Guard g(t.lock);
  const RegistryEntry* e = entryOf(t, entry);
  if (!e) return kIOReturnBadArgument;
  if (e->propertyTableFails) return kIOReturnError;
  Value all = Value::dictionary(e->properties);
  *properties = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(toCF(all)));
  return *properties ? KERN_SUCCESS : kIOReturnError;
}

kern_return_t IOObjectRelease(io_object_t object) {
  CFDictionaryRef matching = nullptr;
  {
    Table& t = table();
    Guard g(t.lock);
    auto it = t.objects.find(object);
    if (it == t.objects.end()) {
      ++t.badReleases;
      return kIOReturnBadArgument;
    }
    // The display system's services stay alive: they are not the caller's to free.
    if (!it->second.counted) {
      ++t.badReleases;
      return KERN_SUCCESS;
    }
    --t.live[static_cast<size_t>(it->second.kind)];
    matching = it->second.matching;
    t.objects.erase(it);
  }
  if (matching) CFRelease(matching);
  return KERN_SUCCESS;
}
