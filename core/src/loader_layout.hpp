// Where each field sits in the loader's packets and answers. Every field is an unsigned 32-bit
// little-endian number. Packet offsets count from the first byte after the report ID, so in a
// report each sits one byte further on; an answer arrives without a report ID.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "k7r/core/k7r_packet_builder.hpp"

namespace k7r::core::layout {

// Every packet the computer sends begins with these two fields.
struct PacketHeader {
  static constexpr std::size_t COMMAND = 0;  // SYNC_PACKNO, CMD_UPDATE_APROM or 0
  static constexpr std::size_t PACKET_NUMBER = 4;
};

// The first packet of every update.
struct SyncPacket : PacketHeader {
  static constexpr std::size_t VALUE = 8;  // always 1
};

// The first data packet, CMD_UPDATE_APROM.
struct UpdateApromPacket : PacketHeader {
  static constexpr std::size_t START_ADDRESS = 8;
  static constexpr std::size_t IMAGE_LEN = 12;
  static constexpr std::size_t DATA = 16;  // the image's first bytes, to the packet's end
};

// Every later data packet (command 0).
struct DataPacket : PacketHeader {
  static constexpr std::size_t DATA = 8;  // the image's next bytes, to the packet's end
};

// The loader's answer to a packet.
struct Answer {
  static constexpr std::size_t CHECKSUM = 0;       // of the packet it answers
  static constexpr std::size_t PACKET_NUMBER = 4;  // the packet's number plus 1
};

// The report byte of a packet offset: the report ID comes first.
constexpr std::size_t report_offset(std::size_t packet_offset) { return 1 + packet_offset; }

inline void put_field(Report& report, std::size_t packet_offset, std::uint32_t value) {
  std::uint8_t* at = report.data() + report_offset(packet_offset);
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t get_answer_field(std::span<const std::uint8_t> answer, std::size_t offset) {
  const std::uint8_t* at = answer.data() + offset;
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

}  // namespace k7r::core::layout
