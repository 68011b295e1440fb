// Cuts a firmware image into the loader's 64-byte data packets, one 65-byte report at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "k7r/core/updater.hpp"

namespace k7r::core {

using Report = std::array<std::uint8_t, REPORT_LEN>;

inline constexpr std::uint32_t SYNC_PACKNO = 0xA6;
inline constexpr std::uint32_t CMD_UPDATE_APROM = 0xA0;

// The fixed first report of every update: SYNC_PACKNO, packet number 1, value 1.
Report sync_packno_report();

// Sum of all 65 report bytes (at most 64 * 255, so it never wraps).
std::uint32_t packet_checksum(std::span<const std::uint8_t, REPORT_LEN> report);

class PacketBuilder {
 public:
  // The image must outlive the builder; it is read in place, never copied.
  PacketBuilder(std::span<const std::uint8_t> image, std::uint32_t start_address);

  // Fills `report` with the next data packet numbered `packet_number` and returns true, or
  // returns false (leaving `report` untouched) once the image is used up. Allocates nothing.
  bool next_packet(std::uint32_t packet_number, Report& report);
  // Convenience form of the above.
  std::optional<Report> next_packet(std::uint32_t packet_number);

  std::size_t cursor() const { return cursor_; }
  std::size_t image_len() const { return image_.size(); }

 private:
  std::span<const std::uint8_t> image_;
  std::size_t cursor_ = 0;
  std::uint32_t start_address_;
};

}  // namespace k7r::core
