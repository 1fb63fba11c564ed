// Reading the Linux machine's files, below its root. Every read goes through `openRegular`: a
// file is opened without blocking and without leaking into child processes, and only a regular
// file is read (kernel attribute and proc files are regular files). A FIFO, a device, a socket or
// a folder is unreadable, so a planted link or pipe can neither hang nor flood the host.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "machine/linux/kept.h"
#include "machine/linux/linux_machine.h"

namespace kvx::platform {

namespace {

// A descriptor that closes itself.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `size` receives the size that the file reports (0 for most kernel files); `absent` is set when
// there is no such file.
int openRegular(const std::string& path, off_t* size = nullptr, bool* absent = nullptr) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (absent) *absent = errno == ENOENT || errno == ENOTDIR;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (size) *size = st.st_size;
  return fd;
}

// Whether the running machine's /sys is the kernel's sysfs (asked of the file system once; a
// failed question is asked again). Its files are the kernel's attributes: never a FIFO, a device
// or a socket, and each gives its whole content to one read.
bool sysIsSysfs() {
  constexpr long kSysfsMagic = 0x62656572;
  static std::atomic<int> known{0};  // 0 not known yet, 1 sysfs, -1 not sysfs
  int state = known.load(std::memory_order_relaxed);
  if (state == 0) {
    struct statfs fs {};
    if (::statfs("/sys", &fs) != 0) return false;
    state = static_cast<long>(fs.f_type) == kSysfsMagic ? 1 : -1;
    known.store(state, std::memory_order_relaxed);
  }
  return state > 0;
}

int openAttribute(const std::string& path, bool* absent) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0 && absent) *absent = errno == ENOENT || errno == ENOTDIR;
  return fd;
}

// Appends at most `limit` bytes of the file to `out`; false on a read error. A short read that
// ends exactly at the size the file reported is its end, so no further read is made to learn it;
// with `reported` negative (a kernel attribute) any short read is its end.
bool readUpTo(int fd, size_t limit, std::string& out, off_t reported = 0) {
  char chunk[4096];
  while (out.size() < limit) {
    size_t want = std::min(sizeof chunk, limit - out.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(chunk, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < want &&
        (reported < 0 || (reported > 0 && out.size() == static_cast<size_t>(reported))))
      break;
  }
  return true;
}

}  // namespace

std::optional<std::string> LinuxMachine::read(std::string_view absolute, size_t bound, bool* absent) const {
  off_t reported = 0;
  if (absent) *absent = false;
  // A sysfs attribute is opened and read without asking what kind of file it is.
  bool attributeFile = real() && absolute.substr(0, 5) == "/sys/" && sysIsSysfs();
  File file(attributeFile ? openAttribute(std::string(absolute), absent)
                          : openRegular(path(absolute), &reported, absent));
  if (attributeFile) reported = -1;
  if (file.fd() < 0) return std::nullopt;
  std::string content;
  // One byte past the bound tells a file that is too long from one that fits exactly.
  if (!readUpTo(file.fd(), bound + 1, content, reported) || content.size() > bound) return std::nullopt;
  return content;
}

std::optional<std::string> LinuxMachine::readHead(std::string_view absolute, size_t limit) const {
  File file(openRegular(path(absolute)));
  if (file.fd() < 0) return std::nullopt;
  std::string content;
  if (!readUpTo(file.fd(), limit, content)) return std::nullopt;
  return content;
}

std::optional<std::string> LinuxMachine::readFile(const std::string& path) { return read(path, bounds::kDocument); }

std::string LinuxMachine::resolvedPath(std::string_view absolute) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string target = fs::canonical(path(absolute), ec).string();
  if (ec) return {};
  if (root_.empty()) return target;
  std::string root = fs::canonical(root_, ec).string();
  if (ec) return {};
  if (root == "/") return target;
  // A link that leads out of the root leads nowhere on this machine.
  bool inside =
      target.compare(0, root.size(), root) == 0 && (target.size() == root.size() || target[root.size()] == '/');
  return inside ? target.substr(root.size()) : std::string();
}

Folder::Folder(const LinuxMachine& m, std::string_view absolute) {
  int fd = ::open(m.path(absolute).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  dir_ = ::fdopendir(fd);
  if (!dir_) ::close(fd);
}

Folder::~Folder() {
  if (dir_) ::closedir(static_cast<DIR*>(dir_));
}

const char* Folder::next() {
  if (!dir_) return nullptr;
  while (const dirent* e = ::readdir(static_cast<DIR*>(dir_))) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return e->d_name;
  }
  return nullptr;
}

int Folder::fd() const { return dir_ ? ::dirfd(static_cast<DIR*>(dir_)) : -1; }

bool sysfacts::resourcesShort() { return errno == EMFILE || errno == ENFILE || errno == ENOMEM; }

std::optional<std::string> attribute(const LinuxMachine& m, const std::string& absolute) {
  auto content = m.read(absolute, bounds::kAttribute);
  if (!content) return std::nullopt;
  std::string_view text = *content;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace kvx::platform
