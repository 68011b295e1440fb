#include <cstdio>

#include "locked_stdout.hpp"

namespace k7r {

// The C runtime's stream lock is recursive: the calls inside take it again at little cost
// (mingw-w64's msvcrt declares no _nolock forms of fwrite and fflush).
void put_stdout_line(std::string_view text, bool flush) {
  _lock_file(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  if (flush) std::fflush(stdout);
  _unlock_file(stdout);
}

}  // namespace k7r
