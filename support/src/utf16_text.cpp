#include "k7r/utf16_text.hpp"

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

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= FIRST_PAIRED_CODE_POINT) {
    const SurrogatePair pair = split_into_surrogates(cp);
    out += pair.high;
    out += pair.low;
  } else {
    out += static_cast<char16_t>(cp);
  }
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Bytes that are not UTF-8 stand for themselves, one value each.
    const auto code = decode_utf8(text.substr(i));
    if (code) {
      append_utf16(out, code->value);
      i += code->length;
    } else {
      append_utf16(out, static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace k7r
