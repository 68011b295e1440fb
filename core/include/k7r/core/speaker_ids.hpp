// The USB identifiers of a K7R speaker in firmware mode (its loader), as the updater and
// k7r-flash look for it. The tests and the emulated speaker write their own copies on purpose:
// they check these values independently.
#pragma once

#include <cstdint>

namespace k7r::core {

inline constexpr std::uint16_t FW_MODE_VENDOR_ID = 0x0416;
inline constexpr std::uint16_t FW_MODE_PRODUCT_ID = 0x3F00;

}  // namespace k7r::core
