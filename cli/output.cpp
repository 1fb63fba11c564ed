/*
 * Sends the process's standard output to a temporary file beside the target and renames it over
 * the target on success. Calls go begin, then writing and closing standard output, then end.
 * Between them fd_ and temporary_ record what the destructor still has to close and unlink.
 */
#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace cli {

namespace {

// The temporary file shares the target's folder because rename cannot cross file systems.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string because(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::begin(const std::string& path, std::string& error) {
  if (path.empty() || path.back() == '/') {
    error = "--output needs a file name, not a folder: '" + path + "'";
    return false;
  }
  path_ = path;
  // A hidden name that ends in neither .prom nor .fact, so that no collector reads it half written.
  std::string pattern = folderOf(path) + "/." + nameOf(path) + ".XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    error = because("cannot make a new file in " + folderOf(path), errno);
    return false;
  }
  // Recorded before the next steps can fail, so that the destructor cleans up after them.
  fd_ = fd;
  temporary_ = pattern;
  // The umask can only be read by setting it. mkostemp creates the file as 0600; a umask of 022
  // makes it 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::dup2(fd_, STDOUT_FILENO) < 0) {
    error = because("cannot write " + temporary_, errno);
    return false;
  }
  return true;
}

bool OutputFile::end(bool complete, std::string& error) {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  if (!complete) {
    ::close(fd);  // the destructor removes the new file
    return true;
  }
  bool synced = ::fsync(fd) == 0;
  // Saved now because close may overwrite errno.
  int syncError = errno;
  bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    error = because("cannot write " + temporary_, synced ? errno : syncError);
    return false;
  }
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = because("cannot put the output in place of " + path_, errno);
    return false;
  }
  // The temporary name is gone after the rename; clearing it stops the destructor's unlink.
  temporary_.clear();
  return true;
}

}  // namespace cli
