// Reading the emulated speaker's settings: the fault list and the environment and file
// settings share these.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace k7r::emu {

// `s` without leading and trailing blanks (space, tab, CR, LF).
std::string_view trim(std::string_view s);

// The items of a list separated by any of `separators`, each trimmed; empty items stay.
std::vector<std::string_view> split_items(std::string_view s, std::string_view separators);

// The whole of `s` as a number in `base`; base 0 takes decimal or 0x-prefixed hexadecimal.
std::optional<std::uint32_t> parse_u32(std::string_view s, int base = 0);

}  // namespace k7r::emu
