// Reading hexadecimal text: percent-escapes in page addresses, SHA-256 digests.
#pragma once

namespace k7r {

// The value of one hexadecimal digit, in either case; -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace k7r
