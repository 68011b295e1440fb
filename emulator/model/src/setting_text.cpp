/*
 * Small text helpers whose results are views into the caller's text, which must outlive them.
 */
#include "k7r/emu/setting_text.hpp"

#include <charconv>

namespace k7r::emu {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::vector<std::string_view> split_items(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> items;
  while (true) {
    const auto at = s.find_first_of(separators);
    items.push_back(trim(s.substr(0, at)));
    if (at == std::string_view::npos) return items;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::uint32_t> parse_u32(std::string_view s, int base) {
  if (base == 0) {
    base = 10;
    // A bare "0x" is too short to lose its prefix and then fails as a decimal number.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      s.remove_prefix(2);
      base = 16;
    }
  }
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // from_chars stops at the first character that does not fit, so the end check is what rejects
  // "12x".
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace k7r::emu
