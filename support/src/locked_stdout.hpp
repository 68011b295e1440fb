// Standard output under the stream's own lock: a line and its line feed go out together, so
// lines from two threads never mix. Each platform has its own file (_posix, _windows).
#pragma once

#include <string_view>

namespace k7r {

// Writes `text` and "\n" to stdout under its lock; flushes when `flush` is set.
void put_stdout_line(std::string_view text, bool flush);

}  // namespace k7r
