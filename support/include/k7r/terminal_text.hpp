// Text from outside the program (a device's product string, a path, a library's error text)
// made safe to write to a terminal: control characters, which could recolour the terminal,
// move its cursor or start a line that seems to be ours, are written as escapes.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace k7r {

// C0 controls and DEL as `\n`, `\r`, `\t` or `\xHH`; C1 controls (U+0080..U+009F, which some
// terminals obey like ESC [) as the escapes of their two UTF-8 bytes. Everything else,
// backslashes included, is unchanged.
inline std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto escape_byte = [&out](unsigned char c) {
    char buf[5];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    out += buf;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      escape_byte(c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      escape_byte(c);
      escape_byte(next);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace k7r
