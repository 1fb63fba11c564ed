// The font helper's write barrier: in a process that has it, every way of creating, writing,
// renaming, removing or changing a file fails with EROFS, whatever the process's privileges,
// while reading goes on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carbon/write_barrier.h"

namespace {

namespace fs = std::filesystem;

// The call to try gets the test folder's path; the label names it in failure messages.
struct Attempt {
  const char* what;
  std::function<int(const std::string&)> run;  // 0 or more where it succeeded, -1 with errno
};

// The barrier goes up in a forked child, because a seccomp filter cannot be taken off again and
// this process must still write and clean up. The child sends one error number per attempt through
// a pipe, then reports by its exit code whether reading still works. The parent checks both, and
// then that the folder is as it was.
TEST(WriteBarrier, RefusesEveryChangeToAFileAndLetsReadsThrough) {
  // A user-mode emulator takes no seccomp filter; there the helper's barrier in the C library's
  // calls holds alone (the end-to-end stale-cache test).
  if (std::getenv("KVX_UNDER_EMULATOR")) GTEST_SKIP() << "a user-mode emulator takes no seccomp filter";
  // The process id keeps runs side by side apart; the removal clears what an earlier process with
  // the same id may have left.
  const fs::path dir = fs::current_path() / ("write_barrier_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  { std::ofstream(dir / "file") << "kept"; }
  const std::string d = dir.string();
  // Noted before the child runs, to be compared at the end with what its chmod attempt left.
  const fs::perms folderMode = fs::status(dir / "folder").permissions();
  // The order is part of the exchange: the parent walks the same list to match each number with
  // its attempt. The folder to remove is empty and the owner is set to the caller's own, so
  // neither attempt relies on an ordinary refusal. Opening to append or truncate is tried with
  // read-only access as well, where the flag alone asks for a change.
  const std::vector<Attempt> changes = {
      {"create",
       [](const std::string& d) { return ::open((d + "/new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); }},
      {"create anew", [](const std::string& d) { return ::creat((d + "/new").c_str(), 0600); }},
      {"open to write", [](const std::string& d) { return ::open((d + "/file").c_str(), O_WRONLY | O_CLOEXEC); }},
      {"open to read and write",
       [](const std::string& d) { return ::open((d + "/file").c_str(), O_RDWR | O_CLOEXEC); }},
      {"open to append",
       [](const std::string& d) { return ::open((d + "/file").c_str(), O_RDONLY | O_APPEND | O_CLOEXEC); }},
      {"truncate on open",
       [](const std::string& d) { return ::open((d + "/file").c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC); }},
      {"openat to create",
       [](const std::string& d) { return ::openat(AT_FDCWD, (d + "/new").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600); }},
      {"truncate", [](const std::string& d) { return ::truncate((d + "/file").c_str(), 0); }},
      {"make a folder", [](const std::string& d) { return ::mkdir((d + "/made").c_str(), 0700); }},
      {"make a FIFO", [](const std::string& d) { return ::mkfifo((d + "/fifo").c_str(), 0600); }},
      {"remove a file", [](const std::string& d) { return ::unlink((d + "/file").c_str()); }},
      {"remove a folder", [](const std::string& d) { return ::rmdir((d + "/folder").c_str()); }},
      {"rename", [](const std::string& d) { return ::rename((d + "/file").c_str(), (d + "/renamed").c_str()); }},
      {"link", [](const std::string& d) { return ::link((d + "/file").c_str(), (d + "/linked").c_str()); }},
      {"symlink", [](const std::string& d) { return ::symlink("file", (d + "/symlinked").c_str()); }},
      {"change the mode", [](const std::string& d) { return ::chmod((d + "/folder").c_str(), 0700); }},
      {"change the owner", [](const std::string& d) { return ::chown((d + "/file").c_str(), getuid(), getgid()); }},
      {"change the times", [](const std::string& d) { return ::utimes((d + "/file").c_str(), nullptr); }},
      {"set an attribute",
       [](const std::string& d) { return ::setxattr((d + "/file").c_str(), "user.kvx", "1", 1, 0); }},
  };
  int results[2] = {-1, -1};
  // The pipe is opened before the barrier exists; the child then only writes to a descriptor it
  // already holds.
  ASSERT_EQ(::pipe(results), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(results[0]);
    // The exit codes tell the failures apart: 2 for no barrier, 3 for a result that could not be
    // sent, 4 for reading that failed. _exit leaves without running the exit handlers and stream
    // flushes copied from the test process.
    if (!kvxForbidWrites()) _exit(2);
    for (const Attempt& a : changes) {
      errno = 0;
      int r = a.run(d);
      // errno is saved before the write to the pipe can change it. An attempt that succeeds sends
      // 0, which the parent reports as a failure because it is not EROFS.
      int error = r < 0 ? errno : 0;
      if (::write(results[1], &error, sizeof error) != sizeof error) _exit(3);
    }
    // Comes after all the attempts, so it also shows that none of them emptied or removed the
    // file. The buffer is larger than the four bytes of "kept", so added text would make the count
    // differ from 4.
    int fd = ::open((d + "/file").c_str(), O_RDONLY | O_CLOEXEC);
    char bytes[8] = {};
    int read = fd >= 0 ? static_cast<int>(::read(fd, bytes, sizeof bytes)) : -1;
    struct stat st {};
    int reads =
        read == 4 && std::string(bytes, 4) == "kept" && ::stat(d.c_str(), &st) == 0 && ::access(d.c_str(), R_OK) == 0;
    _exit(reads ? 0 : 4);
  }
  ::close(results[1]);
  // This process has closed its own writing end by now, so if the child ends early the read
  // returns 0 and the assertion fails instead of waiting forever.
  for (const Attempt& a : changes) {
    int error = -1;
    ASSERT_EQ(::read(results[0], &error, sizeof error), static_cast<ssize_t>(sizeof error)) << a.what;
    EXPECT_EQ(error, EROFS) << a.what << ": " << std::strerror(error);
  }
  ::close(results[0]);
  int status = 0;
  // Collects the child, so that it does not remain as a zombie and its exit code can be read.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reading failed, or no barrier: " << status;
  // Nothing changed: the same two entries, the file's bytes.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename().string());
  // A directory is listed in no particular order.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"file", "folder"}));
  std::ifstream in(dir / "file");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "kept");
  EXPECT_EQ(fs::status(dir / "folder").permissions(), folderMode);
  fs::remove_all(dir);
}

}  // namespace
