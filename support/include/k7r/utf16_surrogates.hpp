// UTF-16's surrogate pairs: how a code point beyond the Basic Multilingual Plane is written as
// two 16-bit units and read back. Every converter of wide text (the HID library's strings,
// Windows' UTF-16, the emulated speaker's product strings) uses these.
#pragma once

#include <cstdint>

namespace k7r {

inline constexpr char32_t MAX_CODE_POINT = 0x10FFFF;
// The first code point that needs a pair.
inline constexpr char32_t FIRST_PAIRED_CODE_POINT = 0x10000;

constexpr bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr bool is_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The code point of a high and a low surrogate, in that order.
constexpr char32_t join_surrogates(char32_t high, char32_t low) {
  return FIRST_PAIRED_CODE_POINT + ((high - 0xD800) << 10) + (low - 0xDC00);
}

struct SurrogatePair {
  char16_t high;
  char16_t low;
};

// The pair of a code point from FIRST_PAIRED_CODE_POINT to MAX_CODE_POINT.
constexpr SurrogatePair split_into_surrogates(char32_t code_point) {
  const char32_t offset = code_point - FIRST_PAIRED_CODE_POINT;
  return {static_cast<char16_t>(0xD800 + (offset >> 10)),
          static_cast<char16_t>(0xDC00 + (offset & 0x3FF))};
}

}  // namespace k7r
