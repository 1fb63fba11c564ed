// The folder manager: FSFindFolder asks the machine for a folder, and the FSRef it fills names
// that folder by its index in a small table of the folders handed out so far.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CoreFoundation/object.h"
#include "CoreServices/CoreServices.h"
#include "calls/fork.h"
#include "machine/machine.h"

namespace {

// A reference: a mark that tells a filled FSRef from garbage, and an index into the table.
struct FolderRef {
  uint32_t mark;
  uint32_t index;
};
static_assert(sizeof(FolderRef) <= sizeof(FSRef::hidden), "a folder reference fits an FSRef");
constexpr uint32_t kMark = 0x4B565846;  // 'KVXF'
// Folders are few (one per domain and type asked); the table never grows past this.
constexpr size_t kMaxFolders = 64;

std::vector<std::string>& folders() {
  static std::vector<std::string> table;
  return table;
}
// The table is shared by every thread.
std::mutex folderLock;

}  // namespace

namespace {
// Held across a fork (calls/fork.h).
const kvx::forking::Part forkPart(
    "folders", 500,
    [] {
      (void)::folders();  // made, if a first use is making it now
      kvx::forking::take(folderLock);
    },
    [] { kvx::forking::giveBack(folderLock); });
}  // namespace

OSErr FSFindFolder(SInt16 domain, OSType folderType, Boolean createFolder, FSRef* folder) {
  if (!folder) return fnfErr;
  if (folderType != kFrameworksFolderType) return fnfErr;
  std::optional<std::string> path = kvx::platform::machine().frameworksFolder(domain, createFolder != 0);
  if (!path || path->empty()) return fnfErr;

  std::lock_guard<std::mutex> g(folderLock);
  std::vector<std::string>& table = folders();
  size_t index = 0;
  while (index < table.size() && table[index] != *path) ++index;
  if (index == table.size()) {
    if (table.size() == kMaxFolders) return fnfErr;
    table.push_back(*path);
  }
  FolderRef ref{kMark, static_cast<uint32_t>(index)};
  std::memset(folder->hidden, 0, sizeof folder->hidden);
  std::memcpy(folder->hidden, &ref, sizeof ref);
  return noErr;
}

CFURLRef CFURLCreateFromFSRef(CFAllocatorRef, const FSRef* folder) {
  if (!folder) return nullptr;
  FolderRef ref;
  std::memcpy(&ref, folder->hidden, sizeof ref);
  std::string path;
  {
    std::lock_guard<std::mutex> g(folderLock);
    const std::vector<std::string>& table = folders();
    if (ref.mark != kMark || ref.index >= table.size()) return nullptr;
    path = table[ref.index];
  }
  auto* url = kvx::cf::create<__CFURL>();
  if (!url) return nullptr;
  url->path = std::move(path);
  url->isDirectory = true;
  return url;
}
