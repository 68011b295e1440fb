#include "utf16_text.hpp"

#include <cstdint>

#include "k7r/utf16_surrogates.hpp"
#include "k7r/utf8_text.hpp"

namespace k7r {

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (is_high_surrogate(cp) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
      cp = join_surrogates(cp, text[i + 1]);
      ++i;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
      extra = 3;
      cp = lead & 0x07u;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      extra = 2;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xC0 && lead < 0xE0) {
      extra = 1;
      cp = lead & 0x1Fu;
    }
    bool whole = i + extra < text.size();
    for (std::size_t k = 1; whole && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      whole = (next & 0xC0u) == 0x80u;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (!whole) {  // not UTF-8: the byte alone, as its own value
      extra = 0;
      cp = lead;
    }
    i += extra + 1;
    if (cp >= FIRST_PAIRED_CODE_POINT) {
      const SurrogatePair pair = split_into_surrogates(cp);
      out += pair.high;
      out += pair.low;
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

}  // namespace k7r
