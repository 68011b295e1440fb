#include "k7r/core/k7r_packet_builder.hpp"

#include <algorithm>
#include <cstring>

namespace k7r::core {

namespace {

// Header sizes in packet bytes: command, packet number (and for the first data packet the
// start address and image length).
constexpr std::size_t FIRST_HEADER_LEN = 16;
constexpr std::size_t HEADER_LEN = 8;

void put_u32(Report& report, std::size_t packet_offset, std::uint32_t value) {
  std::uint8_t* at = report.data() + 1 + packet_offset;
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
  at[2] = static_cast<std::uint8_t>(value >> 16);
  at[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

Report sync_packno_report() {
  Report report{};
  put_u32(report, 0, SYNC_PACKNO);
  put_u32(report, 4, 1);
  put_u32(report, 8, 1);
  return report;
}

std::uint32_t packet_checksum(std::span<const std::uint8_t, REPORT_LEN> report) {
  std::uint32_t sum = 0;
  for (std::uint8_t b : report) sum += b;
  return sum;
}

PacketBuilder::PacketBuilder(std::span<const std::uint8_t> image, std::uint32_t start_address)
    : image_(image), start_address_(start_address) {}

bool PacketBuilder::next_packet(std::uint32_t packet_number, Report& report) {
  if (cursor_ >= image_.size()) return false;
  report.fill(0);
  std::size_t header_len = HEADER_LEN;
  if (cursor_ == 0) {
    header_len = FIRST_HEADER_LEN;
    put_u32(report, 0, CMD_UPDATE_APROM);
    put_u32(report, 8, start_address_);
    // update_firmware refuses images whose length does not fit in 32 bits.
    put_u32(report, 12, static_cast<std::uint32_t>(image_.size()));
  }
  put_u32(report, 4, packet_number);
  std::size_t chunk = std::min(PACKET_LEN - header_len, image_.size() - cursor_);
  std::memcpy(report.data() + 1 + header_len, image_.data() + cursor_, chunk);
  cursor_ += chunk;
  return true;
}

std::optional<Report> PacketBuilder::next_packet(std::uint32_t packet_number) {
  Report report;
  if (!next_packet(packet_number, report)) return std::nullopt;
  return report;
}

}  // namespace k7r::core
