/*
 * Lays out the reports an update sends and sums them for comparison with the loader's answers. The
 * builder's only changing state is its cursor: zero selects the first packet's longer header, and
 * each call moves it past the bytes just copied until the image is used up.
 */
#include "k7r/core/k7r_packet_builder.hpp"

#include <algorithm>
#include <cstring>

#include "loader_layout.hpp"

namespace k7r::core {

using layout::put_field;

Report sync_packno_report() {
  using layout::SyncPacket;
  // Zeroed first, so bytes outside the three fields are 0.
  Report report{};
  put_field(report, SyncPacket::COMMAND, SYNC_PACKNO);
  put_field(report, SyncPacket::PACKET_NUMBER, 1);
  put_field(report, SyncPacket::VALUE, 1);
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
  // An empty image ends here on the first call, so it yields no data packet at all.
  if (cursor_ >= image_.size()) return false;
  using layout::DataPacket;
  using layout::UpdateApromPacket;
  report.fill(0);  // command 0 in every data packet but the first; zeros after the image
  std::size_t data_at = DataPacket::DATA;
  if (cursor_ == 0) {
    data_at = UpdateApromPacket::DATA;
    put_field(report, UpdateApromPacket::COMMAND, CMD_UPDATE_APROM);
    put_field(report, UpdateApromPacket::START_ADDRESS, start_address_);
    // update_firmware refuses images whose length does not fit in 32 bits.
    put_field(report, UpdateApromPacket::IMAGE_LEN, static_cast<std::uint32_t>(image_.size()));
  }
  put_field(report, layout::PacketHeader::PACKET_NUMBER, packet_number);
  // The first packet has room for 48 bytes and later ones for 56. A 100-byte image therefore goes
  // out as 48 and then 52, leaving the last 4 bytes zero.
  std::size_t chunk = std::min(PACKET_LEN - data_at, image_.size() - cursor_);
  // Layout offsets count from the packet's start; report_offset converts them to positions in the
  // report, which begins with the report-ID byte.
  std::memcpy(report.data() + layout::report_offset(data_at), image_.data() + cursor_, chunk);
  cursor_ += chunk;
  return true;
}

std::optional<Report> PacketBuilder::next_packet(std::uint32_t packet_number) {
  // Left uninitialised because it is returned only after the call below has filled it.
  Report report;
  if (!next_packet(packet_number, report)) return std::nullopt;
  return report;
}

}  // namespace k7r::core
