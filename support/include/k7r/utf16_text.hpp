// Conversions between the UTF-16 of Windows' wide API and our UTF-8. A lone surrogate, which
// Windows allows in a file name, becomes the three bytes of its code value (as WTF-8 writes
// it) and back, so every name the system hands out opens again.
#pragma once

#include <string>
#include <string_view>

namespace k7r {

std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);

// Appends `code_point` (at most 0x10FFFF) as one UTF-16 unit, or as a surrogate pair beyond
// 0xFFFF. A surrogate value is written alone, like any other below 0x10000.
void append_utf16(std::u16string& out, char32_t code_point);

}  // namespace k7r
