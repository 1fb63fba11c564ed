/*
 * Plays the host for a plug-in in the same process. `Plugin::load` finds the entry function and
 * `start` hands it `Host::resolve`, through which the plug-in obtains the functions in `Entries`;
 * these note each call in the one `Host` and then act on it. Strings are counted objects tracked
 * in `live_` from `build` until `unlock` drops the last reference. Once a start has registered a
 * module, `call` runs one of its rows, choosing the function's signature from the row's
 * declaration text, and copies the result into an `Answer`.
 */
#include "hostemu/hostemu.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace hostemu {

namespace {

// The object behind a host string handle: the four-word layout the plug-in reads, with the
// reference count in word 1 and the encoding tag in word 3.
struct Object {
  // Must stay the first member: the handle given out is the object's own address, cast both ways
  // by `build` and `objectOf`.
  REALstringStruct header;
  bool tagged = false;
  std::unique_ptr<unsigned char[]> storage;
};

Object* objectOf(REALstring s) { return reinterpret_cast<Object*>(s); }

}  // namespace

// Static functions, since the plug-in receives bare addresses with no context; each finds its
// state through `host()`.
struct Entries {
  static void registerPluginVersion(int32_t version) {
    host().note({Event::Kind::AnnouncedVersion, {}, version});
    host().versions.push_back(version);
  }
  static void registerModule(REALmoduleDefinition* module) {
    host().note({Event::Kind::RegisteredModule, module && module->name ? module->name : "", 0});
    host().modules.push_back(module);
  }
  static REALstring buildString(const void* bytes, int32_t length) {
    host().note({Event::Kind::Built, {}, length});
    // Asked after the event is noted, so a refused build still counts as `Built` although no
    // string becomes live.
    if (host().buildFails && host().buildFails()) return nullptr;
    return host().build(bytes, length);
  }
  static void setStringEncoding(REALstring s, uint32_t tag) {
    host().note({Event::Kind::Tagged, {}, tag});
    if (!s) return;
    objectOf(s)->header.hostWord3 = tag;
    objectOf(s)->tagged = true;
  }
  static void unlockString(REALstring s) {
    host().note({Event::Kind::Unlocked, {}, 0});
    host().unlock(s);
  }
  // A host that forks while other threads build strings: the lock is held across fork, so the
  // child finds it free.
  static void beforeFork() { host().lock_.lock(); }
  static void afterFork() { host().lock_.unlock(); }
};

Host& host() {
  static Host* instance = [] {
    auto* made = new Host;  // lives as long as strings handed out may be used
    // Parent and child each hold their own copy of the locked mutex after a fork, so the same
    // unlock serves both.
    pthread_atfork(&Entries::beforeFork, &Entries::afterFork, &Entries::afterFork);
    return made;
  }();
  return *instance;
}

int Host::timesAsked(const std::string& name) const {
  return static_cast<int>(std::count_if(
      events.begin(), events.end(), [&](const Event& e) { return e.kind == Event::Kind::Asked && e.name == name; }));
}

// `name` narrows the search for `Asked` alone; with another kind it is ignored.
int Host::firstEvent(Event::Kind kind, const std::string& name) const {
  for (size_t i = 0; i < events.size(); ++i)
    if (events[i].kind == kind && (kind != Event::Kind::Asked || events[i].name == name)) return static_cast<int>(i);
  return -1;
}

// Live strings and the bad-unlock count are kept, so leaks stay visible across a cleared record.
void Host::clearRecord() {
  events.clear();
  modules.clear();
  versions.clear();
}

// Takes `lock_`, which is not recursive: calling this with the lock held would deadlock.
void Host::note(Event e) {
  std::lock_guard<std::mutex> g(lock_);
  if (recording) events.push_back(std::move(e));
}

// The question is recorded before it is answered, so refused names count in `timesAsked` too.
// Erasing a name from `known` makes that entry point come back null.
void* Host::resolve(const char* name) {
  Host& h = host();
  h.note({Event::Kind::Asked, name ? name : "", 0});
  if (!name || !h.known.count(name)) return nullptr;
  std::string n = name;
  if (n == "RegisterPluginVersion") return reinterpret_cast<void*>(&Entries::registerPluginVersion);
  if (n == "PluginRegisterModule") return reinterpret_cast<void*>(&Entries::registerModule);
  if (n == "REALBuildString") return reinterpret_cast<void*>(&Entries::buildString);
  if (n == "REALSetStringEncoding") return reinterpret_cast<void*>(&Entries::setStringEncoding);
  if (n == "REALUnlockString") return reinterpret_cast<void*>(&Entries::unlockString);
  return nullptr;
}

REALstring Host::build(const void* bytes, int32_t length) {
  if (!bytes || length < 0) return nullptr;
  auto o = std::make_unique<Object>();
  auto n = static_cast<size_t>(length);
  // The buffer's first byte is the host's; the content follows it, with a terminator after it.
  o->storage.reset(new unsigned char[n + 2]());
  std::memcpy(o->storage.get() + 1, bytes, n);
  // One byte holds 255 at most: "abc" is stored as 3, 'a', 'b', 'c', 0, while 300 bytes of content
  // store 255 here and the full 300 in `header.length`.
  o->storage[0] = static_cast<unsigned char>(std::min<size_t>(n, 255));
  o->header.hostWord1 = 1;
  o->header.buffer = o->storage.get();
  o->header.hostWord3 = 0;
  o->header.length = n;
  auto* s = reinterpret_cast<REALstring>(o.release());
  std::lock_guard<std::mutex> g(lock_);
  live_.insert(s);
  return s;
}

// Calls `build` and sets the tag directly, bypassing `Entries`, so no `Built` or `Tagged` event is
// mistaken for the plug-in's doing.
REALstring Host::makeString(const std::string& content, uint32_t encoding) {
  REALstring s = build(content.data(), static_cast<int32_t>(content.size()));
  objectOf(s)->header.hostWord3 = encoding;
  objectOf(s)->tagged = true;
  return s;
}

void Host::unlock(REALstring s) {
  std::lock_guard<std::mutex> g(lock_);
  // Membership is tested before the handle is dereferenced, because one already given back may
  // point to freed memory.
  if (!s || !live_.count(s)) {
    ++badUnlocks_;
    return;
  }
  Object* o = objectOf(s);
  if (--o->header.hostWord1 == 0) {
    live_.erase(s);
    delete o;
  }
}

// Skips the leading host byte and goes by the stored length, so zero bytes inside the content
// survive.
std::string Host::bytes(REALstring s) { return std::string(reinterpret_cast<const char*>(s->buffer + 1), s->length); }
uint32_t Host::encoding(REALstring s) { return static_cast<uint32_t>(s->hostWord3); }
bool Host::tagged(REALstring s) { return objectOf(s)->tagged; }
long Host::references(REALstring s) { return static_cast<long>(s->hostWord1); }

std::string codePath(const std::string& path) {
  struct stat st {};
  // A path that is missing or not a folder is returned as it is, leaving `dlopen` to report any
  // trouble.
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::string base = folder.substr(folder.find_last_of('/') + 1);
  // "/x/Foo.bundle/" becomes "/x/Foo.bundle/Contents/Linux/Foo.so". A folder named just ".bundle"
  // keeps its name, as cutting it would leave nothing.
  if (base.size() > 7 && base.compare(base.size() - 7, 7, ".bundle") == 0) base.resize(base.size() - 7);
  return folder + "/Contents/Linux/" + base + ".so";
}

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
  std::string code = codePath(path);
  // `RTLD_NOW` makes an unresolved function fail here, with a message, rather than in the middle
  // of a later call.
  void* handle = dlopen(code.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load plug-in " + code + ": " + (why ? why : "unknown error");
    return nullptr;
  }
  void* entry = dlsym(handle, "REALPluginMain");
  if (!entry) {
    dlclose(handle);
    error = "plug-in " + code + " has no REALPluginMain";
    return nullptr;
  }
  std::unique_ptr<Plugin> p(new Plugin);
  p->handle_ = handle;
  p->entry_ = reinterpret_cast<REALPluginMainProc>(entry);
  return p;
}

// The code stays loaded: host strings and registered records point into it.
Plugin::~Plugin() = default;

void Plugin::start() { entry_(&Host::resolve); }

Declaration parseDeclaration(const std::string& text) {
  Declaration d;
  // Searched from the end because parameters contain " as " too: "WinProductKey(path as string,
  // ...) as string" must yield the final "string".
  size_t as = text.rfind(" as ");
  std::string head = as == std::string::npos ? text : text.substr(0, as);
  if (as != std::string::npos) d.type = text.substr(as + 4);
  // Declarations vary in case ("Boolean", "Int64"), while `call` compares lower-case names.
  std::transform(d.type.begin(), d.type.end(), d.type.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t open = head.find('(');
  if (open == std::string::npos) {
    d.name = head;
  } else {
    d.name = head.substr(0, open);
    size_t close = head.rfind(')');
    d.parameters = head.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  }
  return d;
}

namespace {
// The default value of a method's integer parameter ("... as integer = 52"), else 0.
int32_t defaultInteger(const std::string& parameters) {
  size_t eq = parameters.rfind('=');
  // `strtol` skips the blank after '=', so "keyStartIndex as integer = 52" gives 52.
  return eq == std::string::npos ? 0 : static_cast<int32_t>(std::strtol(parameters.c_str() + eq + 1, nullptr, 10));
}
}  // namespace

Answer call(const REALmethodDefinition& row) { return call(row, parseDeclaration(row.declaration)); }

// The casts check nothing, so the declared type must match the function's real result. An
// unrecognised type calls nothing and leaves the answer at its defaults.
Answer call(const REALmethodDefinition& row, const Declaration& d) {
  Answer a;
  a.type = d.type;
  if (d.type == "double") {
    a.real = reinterpret_cast<double (*)()>(row.function)();
  } else if (d.type == "boolean") {
    a.integer = reinterpret_cast<bool (*)()>(row.function)() ? 1 : 0;
  } else if (d.type == "integer") {
    a.integer = reinterpret_cast<int32_t (*)()>(row.function)();
  } else if (d.type == "int64") {
    a.integer = reinterpret_cast<int64_t (*)()>(row.function)();
  } else if (d.type == "string") {
    REALstring s;
    if (d.parameters.empty()) s = reinterpret_cast<REALstring (*)()>(row.function)();
    else
      s = reinterpret_cast<REALstring (*)(REALstring, REALstring, int32_t)>(row.function)(nullptr, nullptr,
                                                                                          defaultInteger(d.parameters));
    a.isNil = s == nullptr;
    if (s) {
      a.bytes = Host::bytes(s);
      a.encoding = Host::encoding(s);
      a.tagged = Host::tagged(s);
      // Comes after the copies, since this may free the string; called directly, it adds no
      // `Unlocked` event to the plug-in's record.
      host().unlock(s);
    }
  }
  return a;
}

}  // namespace hostemu
