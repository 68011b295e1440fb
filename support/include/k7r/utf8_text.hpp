// Writing and reading one Unicode code point as UTF-8, for the converters of wide text (the HID
// library's strings, Windows' UTF-16, the emulated speaker's product strings).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace k7r {

// Appends the UTF-8 bytes of `code_point` (at most 0x10FFFF) to `out`. Surrogate values are
// written like any other: the caller decides whether they may stand alone.
void append_utf8(std::string& out, char32_t code_point);

// One code point read from the start of a text, and how many bytes it took.
struct Utf8CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};

// The code point at the start of `text` (which must not be empty): a lead byte and its
// continuation bytes, taken as they are (surrogate values and longer forms than needed
// included). None when the text starts with a continuation byte, a byte that leads nothing
// (0xF8 and above), or a lead byte without all its continuation bytes.
std::optional<Utf8CodePoint> decode_utf8(std::string_view text);

}  // namespace k7r
