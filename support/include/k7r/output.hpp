// Diagnostic lines on standard output: each written whole, with its line feed, and flushed,
// so a reader of a pipe sees progress as it happens and lines from two threads never mix.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace k7r {

inline void write_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace k7r
