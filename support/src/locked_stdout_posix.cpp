#include <cstdio>

#include "locked_stdout.hpp"

namespace k7r {

void put_stdout_line(std::string_view text, bool flush) {
  flockfile(stdout);
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
  putc_unlocked('\n', stdout);
  if (flush) fflush_unlocked(stdout);
  funlockfile(stdout);
}

}  // namespace k7r
