// The host's side of the plug-in interface: the resolver and the five entry points, host string
// objects with their encoding tag and reference count, and a record of what the plug-in did.
// One host per process, as the resolver is a plain function.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/REALplugin.h"

namespace hostemu {

// What the plug-in did through the resolver, in order.
struct Event {
  enum class Kind { Asked, AnnouncedVersion, RegisteredModule, Built, Tagged, Unlocked } kind;
  std::string name;   // the entry-point name for Asked
  int64_t value = 0;  // version, tag, or byte length
};

class Host {
 public:
  // Entry-point names the resolver answers; all five by default.
  std::set<std::string> known = {"RegisterPluginVersion", "PluginRegisterModule", "REALBuildString",
                                 "REALSetStringEncoding", "REALUnlockString"};
  std::vector<Event> events;
  // Whether `events` is kept; a long or many-threaded run turns it off.
  bool recording = true;
  // Tests: asked at every REALBuildString; when it answers true the host builds nothing (nil).
  bool (*buildFails)() = nullptr;
  std::vector<const REALmoduleDefinition*> modules;
  std::vector<int32_t> versions;

  int timesAsked(const std::string& name) const;
  // Index in `events` of the first event of a kind (and name, for Asked), or -1.
  int firstEvent(Event::Kind kind, const std::string& name = {}) const;
  void clearRecord();

  // Live host strings: made and not yet given back.
  size_t liveStrings() const {
    std::lock_guard<std::mutex> g(lock_);
    return live_.size();
  }
  bool isLive(REALstring s) const {
    std::lock_guard<std::mutex> g(lock_);
    return live_.count(s) != 0;
  }
  // Strings given back that were nil or no longer alive: a fault in the plug-in.
  long badUnlocks() const {
    std::lock_guard<std::mutex> g(lock_);
    return badUnlocks_;
  }

  // Reading a host string.
  static std::string bytes(REALstring s);
  static uint32_t encoding(REALstring s);
  static bool tagged(REALstring s);
  static long references(REALstring s);

  // A host string made by the host itself (as the host does for a method's arguments).
  REALstring makeString(const std::string& bytes, uint32_t encoding);
  // Gives back one reference; the string is freed when none are left.
  void unlock(REALstring s);

  // The resolver handed to REALPluginMain.
  static void* resolve(const char* name);

 private:
  friend struct Entries;
  REALstring build(const void* bytes, int32_t length);
  void note(Event e);
  // A host serves every thread of its program: strings and the record are kept behind a lock.
  mutable std::mutex lock_;
  std::set<REALstring> live_;
  long badUnlocks_ = 0;
};

// The one host of this process.
Host& host();

// A loaded plug-in bundle: a ".bundle" folder (its code at Contents/Linux/<name>.so) or a shared
// object path.
class Plugin {
 public:
  // Loads the code and finds REALPluginMain; on failure `error` says why.
  static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);
  ~Plugin();
  // Calls REALPluginMain with the host's resolver.
  void start();

 private:
  Plugin() = default;
  void* handle_ = nullptr;
  REALPluginMainProc entry_ = nullptr;
};

// The shared object inside a bundle folder, or `path` itself when it is not a folder.
std::string codePath(const std::string& path);

// A method row's declaration taken apart: "Name(params) as Type".
struct Declaration {
  std::string name;
  std::string parameters;  // empty when the method takes none
  std::string type;        // lower case: double, boolean, integer, int64, string
};
Declaration parseDeclaration(const std::string& declaration);

// The answer of one method, called through its row.
struct Answer {
  std::string type;
  bool isNil = false;
  double real = 0;
  int64_t integer = 0;  // integer, Int64 and boolean
  std::string bytes;    // string content
  uint32_t encoding = 0;
  bool tagged = false;
};
// Calls the row's function with the signature its declaration names; the string result (if any)
// is read and given back. Methods with parameters get nil strings and their default integer.
Answer call(const REALmethodDefinition& row);
// The same with the declaration already taken apart.
Answer call(const REALmethodDefinition& row, const Declaration& declaration);

}  // namespace hostemu
