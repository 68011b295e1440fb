// The speaker loader's own view of the bytes on the wire. Kept apart from the protocol core on
// purpose: the loader model checks the core, so it must not share the core's description.
#pragma once

#include <cstddef>
#include <cstdint>

namespace k7r::emu {

// One output packet as the loader receives it: the link has already dropped the report ID.
inline constexpr std::size_t PACKET_LEN = 64;
// A host writes the packet behind a report-ID byte 0.
inline constexpr std::size_t REPORT_LEN = PACKET_LEN + 1;
// Every answer is one input report of this length; only its first bytes carry meaning.
inline constexpr std::size_t ANSWER_LEN = 64;

inline constexpr std::uint32_t SYNC_PACKNO = 0xA6;
inline constexpr std::uint32_t CMD_UPDATE_APROM = 0xA0;
inline constexpr std::uint32_t NO_COMMAND = 0;

// Packet byte offsets; every field is a little-endian u32.
namespace packet_at {
inline constexpr std::size_t COMMAND = 0;
inline constexpr std::size_t PACKET_NO = 4;
inline constexpr std::size_t SYNC_VALUE = 8;     // SYNC_PACKNO: must be 1
inline constexpr std::size_t SYNC_END = 12;      // SYNC_PACKNO: zeros from here on
inline constexpr std::size_t START_ADDRESS = 8;  // CMD_UPDATE_APROM
inline constexpr std::size_t IMAGE_LENGTH = 12;  // CMD_UPDATE_APROM
inline constexpr std::size_t FIRST_DATA = 16;    // CMD_UPDATE_APROM: the first image bytes
inline constexpr std::size_t DATA = 8;           // later data packets: the next image bytes
}  // namespace packet_at

// Answer byte offsets.
namespace answer_at {
inline constexpr std::size_t CHECKSUM = 0;
inline constexpr std::size_t PACKET_NO = 4;
inline constexpr std::size_t FILLER = 8;  // not part of the answer; a host must ignore it
}  // namespace answer_at

inline std::uint32_t get_u32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

inline void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace k7r::emu
