// Reading the line-oriented text files of the Linux machine (/proc, /etc, udev data).
#pragma once

#include <string_view>
#include <vector>

namespace kvx::platform {

// The lines of a text, without their line ends; a last line without one is kept.
inline std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A text less the given characters at either end (white space by default).
inline std::string_view trimmed(std::string_view s, std::string_view junk = " \t\r\n\f\v") {
  size_t first = s.find_first_not_of(junk);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(junk) - first + 1);
}

}  // namespace kvx::platform
