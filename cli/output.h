// --output FILE: what the program writes to its standard output goes to a new file in FILE's
// folder, which replaces FILE by a rename once the whole output is written and on disk, so that a
// reader (the node exporter, a configuration tool) never sees half a file and a failed run leaves
// the old FILE as it was.
#pragma once

#include <string>

namespace cli {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes a new file that was not put in place.
  ~OutputFile();

  // Makes the new file (mode 0666 less the umask, as a shell's redirection would) and puts it in
  // place of the standard output; false with `error` saying why.
  bool begin(const std::string& path, std::string& error);
  // After the standard output is flushed and closed: when `complete`, writes the new file to disk
  // and renames it over FILE; otherwise removes it. False with `error` when it could not be put
  // in place (FILE is then left as it was).
  bool end(bool complete, std::string& error);

 private:
  std::string path_, temporary_;
  int fd_ = -1;
};

}  // namespace cli
