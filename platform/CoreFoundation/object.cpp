// Reference counting, type identities, equality and live counts shared by every CF kind.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "calls/fork.h"
#include "calls/scope.h"

#include "CoreFoundation/object.h"

struct __CFAllocator {};
static const __CFAllocator defaultAllocator{};
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &defaultAllocator;

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{1};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{1};

namespace kvx::cf {
namespace {
std::array<std::atomic<long>, static_cast<size_t>(Kind::KindCount)> live{};
std::atomic<long> badReleases{0};

// Every object that exists now, constants included, so that a release of something that is not
// (or no longer) an object is seen instead of touching freed memory. Behind a lock: objects are
// made and released on any thread, as on the platform.
struct Existing {
  std::mutex lock;
  std::unordered_set<const __CFObject*> objects;
};
Existing& existing() {
  static auto* table = new Existing;
  return *table;
}
using Guard = std::lock_guard<std::mutex>;

std::atomic<uint64_t> lastSerial{0};
}  // namespace

long badReleaseCount() { return badReleases; }

}  // namespace kvx::cf

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "objects", 1100, [] { kvx::forking::take(kvx::cf::existing().lock); },
    [] { kvx::forking::giveBack(kvx::cf::existing().lock); });
}  // namespace

namespace kvx::cf {

long liveCount(Kind kind) { return live[static_cast<size_t>(kind)]; }

namespace {
std::array<std::atomic<int>, static_cast<size_t>(Kind::KindCount)> failing{};
}

void failCreation(Kind kind, int nth) { failing[static_cast<size_t>(kind)] = nth; }

bool creationFails(Kind kind) {
  std::atomic<int>& countdown = failing[static_cast<size_t>(kind)];
  int left = countdown.load(std::memory_order_relaxed);
  while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

long liveTotal() {
  long total = 0;
  for (const auto& n : live) total += n;
  return total;
}

const char* kindName(Kind kind) {
  static const char* const names[] = {"string", "data",       "number", "boolean", "date",
                                      "array",  "dictionary", "url",    "bundle"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(Kind::KindCount), "one name a kind");
  return names[static_cast<size_t>(kind)];
}

const __CFObject* object(CFTypeRef ref) { return static_cast<const __CFObject*>(ref); }

void releaseMadeIn(uint64_t call, CFTypeRef keep) {
  if (call == 0) return;
  // What the call holds of each object it made: its references less those that the call's own
  // arrays and dictionaries hold. Releasing exactly that many frees everything, containers and
  // what they hold alike, whatever order the releases come in.
  std::vector<std::pair<const __CFObject*, CFIndex>> held;
  {
    Existing& e = existing();
    Guard g(e.lock);
    std::unordered_map<const __CFObject*, CFIndex> references;
    for (const __CFObject* o : e.objects)
      if (o->call == call && !o->immortal && o != keep) references[o] = o->references.load();
    auto heldByContainer = [&](CFTypeRef child) {
      auto it = references.find(object(child));
      if (it != references.end()) --it->second;
    };
    for (const auto& [o, count] : references) {
      if (o->kind == Kind::Array) {
        for (CFTypeRef v : static_cast<const __CFArray*>(o)->values) heldByContainer(v);
      } else if (o->kind == Kind::Dictionary) {
        for (const auto& [key, value] : static_cast<const __CFDictionary*>(o)->entries) {
          heldByContainer(key);
          heldByContainer(value);
        }
      }
    }
    for (const auto& [o, count] : references)
      if (count > 0) held.emplace_back(o, count);
  }
  for (const auto& [o, count] : held)
    for (CFIndex i = 0; i < count; ++i) CFRelease(o);
}

}  // namespace kvx::cf

__CFObject::__CFObject(kvx::cf::Kind k) : kind(k), call(kvx::scope::current()), serial(++kvx::cf::lastSerial) {
  kvx::cf::Existing& e = kvx::cf::existing();
  {
    kvx::cf::Guard g(e.lock);
    e.objects.insert(this);
  }
  ++kvx::cf::live[static_cast<size_t>(k)];
}

__CFObject::~__CFObject() {
  if (!immortal) --kvx::cf::live[static_cast<size_t>(kind)];
  kvx::cf::Existing& e = kvx::cf::existing();
  kvx::cf::Guard g(e.lock);
  e.objects.erase(this);
}

void __CFObject::makeImmortal() {
  if (!immortal) --kvx::cf::live[static_cast<size_t>(kind)];
  immortal = true;
  call = 0;
}

CFTypeRef CFRetain(CFTypeRef ref) {
  auto* o = const_cast<__CFObject*>(kvx::cf::object(ref));
  kvx::cf::Existing& e = kvx::cf::existing();
  kvx::cf::Guard g(e.lock);
  if (!o || !e.objects.count(o)) {
    ++kvx::cf::badReleases;  // the platform would crash here
    return ref;
  }
  if (!o->immortal) ++o->references;
  return ref;
}

void CFRelease(CFTypeRef ref) {
  auto* o = const_cast<__CFObject*>(kvx::cf::object(ref));
  {
    kvx::cf::Existing& e = kvx::cf::existing();
    kvx::cf::Guard g(e.lock);
    // Releasing null or what is no object is a crash on the platform; here it is counted.
    if (!o || !e.objects.count(o)) {
      ++kvx::cf::badReleases;
      return;
    }
    if (o->immortal || --o->references != 0) return;
    // The last reference: no other release can reach it once it leaves the table.
    e.objects.erase(o);
  }
  delete o;  // outside the lock: a container's destructor releases what it holds
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
  const __CFObject* o = kvx::cf::object(ref);
  return o ? o->references.load() : 0;
}

// Type identities are the kinds, numbered from 1 so that 0 never names a kind.
static CFTypeID typeOf(kvx::cf::Kind k) { return static_cast<CFTypeID>(k) + 1; }
CFTypeID CFGetTypeID(CFTypeRef ref) {
  const __CFObject* o = kvx::cf::object(ref);
  return o ? typeOf(o->kind) : 0;
}
CFTypeID CFStringGetTypeID() { return typeOf(kvx::cf::Kind::String); }
CFTypeID CFDataGetTypeID() { return typeOf(kvx::cf::Kind::Data); }
CFTypeID CFNumberGetTypeID() { return typeOf(kvx::cf::Kind::Number); }
CFTypeID CFBooleanGetTypeID() { return typeOf(kvx::cf::Kind::Boolean); }
CFTypeID CFDateGetTypeID() { return typeOf(kvx::cf::Kind::Date); }
CFTypeID CFArrayGetTypeID() { return typeOf(kvx::cf::Kind::Array); }
CFTypeID CFDictionaryGetTypeID() { return typeOf(kvx::cf::Kind::Dictionary); }
CFTypeID CFURLGetTypeID() { return typeOf(kvx::cf::Kind::URL); }
CFTypeID CFBundleGetTypeID() { return typeOf(kvx::cf::Kind::Bundle); }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  using kvx::cf::Kind;
  const __CFObject* x = kvx::cf::object(a);
  const __CFObject* y = kvx::cf::object(b);
  if (x == y) return true;
  if (!x || !y || x->kind != y->kind) return false;
  switch (x->kind) {
    case Kind::String: return static_cast<const __CFString*>(x)->units == static_cast<const __CFString*>(y)->units;
    case Kind::Data: return static_cast<const __CFData*>(x)->bytes == static_cast<const __CFData*>(y)->bytes;
    case Kind::Number: {
      auto* m = static_cast<const __CFNumber*>(x);
      auto* n = static_cast<const __CFNumber*>(y);
      if (m->isFloat || n->isFloat) {
        double p = m->isFloat ? m->real : static_cast<double>(m->integer);
        double q = n->isFloat ? n->real : static_cast<double>(n->integer);
        return p == q;
      }
      return m->integer == n->integer;
    }
    case Kind::Boolean: return static_cast<const __CFBoolean*>(x)->value == static_cast<const __CFBoolean*>(y)->value;
    case Kind::Date: return static_cast<const __CFDate*>(x)->at == static_cast<const __CFDate*>(y)->at;
    case Kind::Array: {
      auto& p = static_cast<const __CFArray*>(x)->values;
      auto& q = static_cast<const __CFArray*>(y)->values;
      if (p.size() != q.size()) return false;
      for (size_t i = 0; i < p.size(); ++i)
        if (!CFEqual(p[i], q[i])) return false;
      return true;
    }
    case Kind::Dictionary: {
      auto* p = static_cast<const __CFDictionary*>(x);
      auto* q = static_cast<const __CFDictionary*>(y);
      if (p->entries.size() != q->entries.size()) return false;
      for (auto& [key, value] : p->entries)
        if (!CFEqual(value, CFDictionaryGetValue(q, key))) return false;
      return true;
    }
    case Kind::URL: return static_cast<const __CFURL*>(x)->path == static_cast<const __CFURL*>(y)->path;
    default: return false;
  }
}
