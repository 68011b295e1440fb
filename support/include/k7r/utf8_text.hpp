// Writing one Unicode code point as UTF-8, for the converters of wide text (the HID library's
// strings, Windows' UTF-16).
#pragma once

#include <string>

namespace k7r {

// Appends the UTF-8 bytes of `code_point` (at most 0x10FFFF) to `out`. Surrogate values are
// written like any other: the caller decides whether they may stand alone.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace k7r
