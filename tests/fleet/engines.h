// The engines that read the fleet formats, run by the tests as their users run them: from the
// Debian packages that scripts/engines.sh unpacks without installing them (a test is skipped
// with the reason where one is not there), started on 127.0.0.1 at a free port and stopped by
// their process id. Everything they write goes below the build tree.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace engines {

// The engines' folder: $KVX_ENGINES_DIR, else the build's KVX_ENGINES_DIR.
std::string folder();
// The launcher of an engine, FOLDER/bin/PROGRAM, or empty when it is not there.
std::string engine(const std::string& program);
// Why a test that needs `programs` is skipped: the ones not there, and how to fetch them.
std::string missing(const std::vector<std::string>& programs);

// A command's standard output and error and its exit status; `input` is given on its standard
// input, `environment` ("NAME=value") added to the test's.
struct Result {
  std::string out, err;
  int status = -1;
};
Result run(const std::vector<std::string>& argv, const std::string& input = {},
           const std::vector<std::string>& environment = {});

// A folder of the build tree for one test, emptied first.
std::string workFolder(const std::string& name);

void writeFile(const std::string& path, const std::string& content);
std::optional<std::string> readFile(const std::string& path);

// A server started for a test; stopped (SIGTERM, then SIGKILL after 10 s) when it goes.
class Server {
 public:
  // Starts `argv` with its output in `log`, `{port}` in any argument replaced by a free port of
  // 127.0.0.1, and waits until `readyPath` answers over HTTP (at most 30 s). A port taken in
  // between is tried again with another.
  Server(std::vector<std::string> argv, const std::string& log, const std::string& readyPath);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // The body of a GET, or nullopt when it fails or the status is not 200.
  std::optional<std::string> get(const std::string& path) const;

 private:
  void stop();
  pid_t pid_ = -1;
  int port_ = 0;
  bool ready_ = false;
};

// A GET of http://127.0.0.1:PORT/PATH (HTTP/1.0, 10 s at most): the body of a 200 answer.
std::optional<std::string> httpGet(int port, const std::string& path);
// PATH's query part: `value` percent-encoded.
std::string urlEncoded(const std::string& value);

}  // namespace engines
