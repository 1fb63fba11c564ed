/*
 * Starts outside programs for the tests and collects what they give back. A one-shot command goes
 * through run(), which forks, feeds the input and gathers both outputs with poll; a long-lived one
 * goes through Server, which picks a port, forks and repeats httpGet() until the program answers.
 * Both build the argument pointers before the fork and reap the child through waitFor(). run()
 * also leaves SIGPIPE ignored in the whole test process.
 */
#include "fleet/engines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace engines {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The pointers lead into the caller's strings, which must outlive the result and stay unchanged;
// the null at the end is what the exec functions need to find the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Waits for a child at most `seconds`; -1 when it did not end.
int waitFor(pid_t pid, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A signal is reported as a shell does it: a child ended by SIGKILL (9) gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -2;
    if (Clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it was. The socket is
// closed before the caller uses the number, so another process can take the port in between.
// Returns 0 on failure.
int freePort() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) ::close(s);
  return port;
}

}  // namespace

std::string folder() {
  const char* set = std::getenv("KVX_ENGINES_DIR");
  return set && *set ? set : KVX_ENGINES_DIR;
}

std::string engine(const std::string& program) {
  std::string launcher = folder() + "/bin/" + program;
  // The X_OK test alone would also accept a folder that may be searched, hence the check for a
  // regular file.
  return ::access(launcher.c_str(), X_OK) == 0 && fs::is_regular_file(launcher) ? launcher : "";
}

std::string missing(const std::vector<std::string>& programs) {
  std::string names;
  for (const std::string& p : programs)
    if (engine(p).empty()) names += (names.empty() ? "" : ", ") + p;
  return names + " not in " + folder() + "/bin: scripts/engines.sh unpacks them there from Debian packages";
}

Result run(const std::vector<std::string>& argv, const std::string& input,
           const std::vector<std::string>& environment) {
  Result result;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> args = argv, env = environment;
  std::vector<char*> argp = pointers(args), envp = pointers(env);
  ::signal(SIGPIPE, SIG_IGN);  // a command that stops reading its input fails the write instead
  pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // putenv keeps the pointer instead of copying, which is enough here because exec follows at
    // once and copies the environment.
    for (char* e : envp)
      if (e) ::putenv(e);
    ::execvp(argp[0], argp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Closing the pipe gives the command end of file at once. The -1 then marks it closed, for poll
  // as well as for the code below.
  if (input.empty()) ::close(in[1]), in[1] = -1;
  size_t written = 0;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  char buf[65536];
  std::string* sinks[2] = {&result.out, &result.err};
  int readers[2] = {out[0], err[0]};
  while ((readers[0] >= 0 || readers[1] >= 0) && Clock::now() < deadline) {
    // poll skips negative descriptors and sets their revents to 0, so closed ends can stay in the
    // array.
    pollfd fds[3] = {{readers[0], POLLIN, 0}, {readers[1], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (::poll(fds, 3, 1000) < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // Any event counts, not just POLLIN: a closed writer may show up as POLLHUP alone, and the
      // read must then return 0 for the loop to end.
      if (readers[k] < 0 || !fds[k].revents) continue;
      ssize_t n = ::read(readers[k], buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(readers[k]);
        readers[k] = -1;
      }
    }
    if (in[1] >= 0 && fds[2].revents) {
      ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A failed write, such as EPIPE from a command that has stopped reading, ends the input but
      // not the run; its output is still collected.
      if (n < 0 || written == input.size()) ::close(in[1]), in[1] = -1;
    }
  }
  for (int fd : {in[1], readers[0], readers[1]})
    if (fd >= 0) ::close(fd);
  // Must come before the wait and the kill: a pid of -1 would make waitpid take any child and kill
  // signal every process it may reach.
  if (pid < 0) return result;
  result.status = waitFor(pid, 5);
  // Only the time-out gives -1. The result of the second wait is dropped, so a killed command
  // keeps status -1 instead of 137.
  if (result.status == -1) {
    ::kill(pid, SIGKILL);
    waitFor(pid, 5);
  }
  return result;
}

// name must be relative, since an absolute path would replace KVX_FLEET_WORK in the join and be
// emptied itself. A failed removal is ignored, while a failed creation throws.
std::string workFolder(const std::string& name) {
  fs::path folder = fs::path(KVX_FLEET_WORK) / name;
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  return folder.string();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// An empty file gives an empty string; nullopt means that it could not be opened.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> httpGet(int port, const std::string& path) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::nullopt;
  timeval timeout{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    // HTTP/1.0 with Connection: close makes the server mark the end of the body by closing, so
    // reading until recv returns 0 is enough and no length has to be parsed.
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[65536];
      for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(s);
  size_t body = answer.find("\r\n\r\n");
  if (answer.compare(0, 12, "HTTP/1.0 200") != 0 && answer.compare(0, 12, "HTTP/1.1 200") != 0) return std::nullopt;
  if (body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

std::string urlEncoded(const std::string& value) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up valid for isalnum and as digit indexes: 0xC3 gives
  // 12 and 3, so %C3.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

Server::Server(std::vector<std::string> argv, const std::string& log, const std::string& readyPath) {
  // Each attempt takes a new port and copies argv afresh, so that {port} is still there to
  // replace.
  for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
    // Ends a child of the previous attempt that kept running without answering in time; on the
    // first attempt it does nothing.
    stop();
    port_ = freePort();
    std::vector<std::string> args = argv;
    for (std::string& a : args)
      for (size_t at; (at = a.find("{port}")) != std::string::npos;) a.replace(at, 6, std::to_string(port_));
    std::vector<char*> argp = pointers(args);
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      ::execv(argp[0], argp.data());
      ::_exit(127);
    }
    if (pid_ < 0) return;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (httpGet(port_, readyPath)) {
        ready_ = true;
        break;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {  // ended: the port was taken, perhaps
        // The child is already reaped, so its id may be reused; clearing it keeps stop() from
        // signalling a stranger.
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

Server::~Server() { stop(); }

void Server::stop() {
  // Also guards kill, where 0 means the caller's own process group and -1 every process it may
  // signal. With the reset below, a second call does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (waitFor(pid_, 10) == -1) {
    ::kill(pid_, SIGKILL);
    waitFor(pid_, 5);
  }
  pid_ = -1;
}

std::optional<std::string> Server::get(const std::string& path) const { return httpGet(port_, path); }

}  // namespace engines
