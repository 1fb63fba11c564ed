// Reference counting, type identities, equality and live counts shared by every CF kind.
#include <array>
#include <unordered_set>
#include <cstring>

#include "cf/cf_object.h"

// Keeps the life and identity of CF objects: construction counts an object in its kind's live
// total and enters it in a set of existing objects, and destruction takes it out again. CFRetain
// and CFRelease look a pointer up in that set before touching it, so a stray one only raises the
// bad-release count. Type identities and CFEqual work from the kind stored in each object. The
// counts and the set are shared globals without a lock, so callers must not use them from several
// threads at once.
struct __CFAllocator {};
static const __CFAllocator defaultAllocator{};
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault = &defaultAllocator;

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{1};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{1};

namespace kvx::cf {
namespace {
std::array<long, static_cast<size_t>(Kind::KindCount)> live{};
long badReleases = 0;

// Every object that exists now, constants included, so that a release of something that is not
// (or no longer) an object is seen instead of touching freed memory.
std::unordered_set<const __CFObject*>& existing() {
  // Built on first use and never deleted, so objects created or destroyed during static
  // initialisation and teardown still find the set.
  static auto* objects = new std::unordered_set<const __CFObject*>;
  return *objects;
}
}  // namespace

long badReleaseCount() { return badReleases; }

long liveCount(Kind kind) { return live[static_cast<size_t>(kind)]; }

namespace {
std::array<int, static_cast<size_t>(Kind::KindCount)> failing{};
}

void failCreation(Kind kind, int nth) { failing[static_cast<size_t>(kind)] = nth; }

// Counts down once a call and reports failure only when it reaches zero. After failCreation(kind,
// 3) the answers are false, false, true, then false again until rearmed; zero or a negative number
// means no failure is pending.
bool creationFails(Kind kind) {
  int& countdown = failing[static_cast<size_t>(kind)];
  if (countdown <= 0) return false;
  return --countdown == 0;
}

long liveTotal() {
  long total = 0;
  for (long n : live) total += n;
  return total;
}

const char* kindName(Kind kind) {
  // A name is found by its kind's index, so the list must follow the order of the enum. The
  // assertion catches a wrong number of names but not two swapped ones.
  static const char* const names[] = {"string", "data", "number", "boolean", "date",
                                      "array",  "dictionary", "url", "bundle"};
  static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(Kind::KindCount), "one name a kind");
  return names[static_cast<size_t>(kind)];
}

const __CFObject* object(CFTypeRef ref) { return static_cast<const __CFObject*>(ref); }

}  // namespace kvx::cf

__CFObject::__CFObject(kvx::cf::Kind k) : kind(k) {
  ++kvx::cf::live[static_cast<size_t>(k)];
  kvx::cf::existing().insert(this);
}

__CFObject::~__CFObject() {
  // An immortal object already left the live count in makeImmortal, so subtracting here again
  // would drive the count too low.
  if (!immortal) --kvx::cf::live[static_cast<size_t>(kind)];
  kvx::cf::existing().erase(this);
}

void __CFObject::makeImmortal() {
  // The test makes a second call harmless: the object is taken off the live count only once.
  if (!immortal) --kvx::cf::live[static_cast<size_t>(kind)];
  immortal = true;
}

CFTypeRef CFRetain(CFTypeRef ref) {
  auto* o = const_cast<__CFObject*>(kvx::cf::object(ref));
  if (!o || !kvx::cf::existing().count(o)) {
    ++kvx::cf::badReleases;  // the platform would crash here
    return ref;
  }
  if (!o->immortal) ++o->references;
  return ref;
}

void CFRelease(CFTypeRef ref) {
  auto* o = const_cast<__CFObject*>(kvx::cf::object(ref));
  // Releasing null or what is no object is a crash on the platform; here it is counted.
  if (!o || !kvx::cf::existing().count(o)) {
    ++kvx::cf::badReleases;
    return;
  }
  if (o->immortal) return;
  // Deleting also removes the object from the set, so one more release of the same pointer is
  // counted as bad as long as no new object has taken its address.
  if (--o->references == 0) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
  const __CFObject* o = kvx::cf::object(ref);
  return o ? o->references : 0;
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
  // Two nulls count as equal here, and an object equals itself without its contents being
  // compared, even a number holding NaN.
  if (x == y) return true;
  if (!x || !y || x->kind != y->kind) return false;
  switch (x->kind) {
    case Kind::String:
      return static_cast<const __CFString*>(x)->units == static_cast<const __CFString*>(y)->units;
    case Kind::Data:
      return static_cast<const __CFData*>(x)->bytes == static_cast<const __CFData*>(y)->bytes;
    case Kind::Number: {
      auto* m = static_cast<const __CFNumber*>(x);
      auto* n = static_cast<const __CFNumber*>(y);
      // One floating operand makes the comparison floating, so integer 3 equals real 3.0. Two
      // integers are compared as integers below, because a double cannot tell 9007199254740993
      // from 9007199254740992.
      if (m->isFloat || n->isFloat) {
        double p = m->isFloat ? m->real : static_cast<double>(m->integer);
        double q = n->isFloat ? n->real : static_cast<double>(n->integer);
        return p == q;
      }
      return m->integer == n->integer;
    }
    case Kind::Boolean:
      return static_cast<const __CFBoolean*>(x)->value == static_cast<const __CFBoolean*>(y)->value;
    case Kind::Date:
      return static_cast<const __CFDate*>(x)->at == static_cast<const __CFDate*>(y)->at;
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
      // With equal sizes, walking one side is enough: a key that q lacks looks up as null, which
      // does not equal a value that is present.
      if (p->entries.size() != q->entries.size()) return false;
      for (auto& [key, value] : p->entries)
        if (!CFEqual(value, CFDictionaryGetValue(q, key))) return false;
      return true;
    }
    case Kind::URL:
      return static_cast<const __CFURL*>(x)->path == static_cast<const __CFURL*>(y)->path;
    // Bundles end up here and are equal only when they are the same object, which the identity
    // test above has already answered.
    default:
      return false;
  }
}
