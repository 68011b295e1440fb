// Runs one update over an open speaker: synchronise packet numbers, stream the image,
// check every acknowledgement before the next packet goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "k7r/core/speaker_link.hpp"
#include "k7r/core/updater_error.hpp"
#include "k7r/output.hpp"

namespace k7r::core {

class UpdateDevice {
 public:
  explicit UpdateDevice(SpeakerLink& device) : device_(device) {}

  UpdaterResult<void> run(std::span<const std::uint8_t> image);

 private:
  // The loader's two answers, by length: checksum and next packet number after SYNC_PACKNO and
  // every data packet but the last; 4 bytes more after the last.
  enum class Ack : std::size_t { PACKET = 8, LAST_PACKET = 12 };

  // Reads one acknowledgement and checks its checksum and packet number.
  UpdaterResult<void> check_ack(Ack ack, std::uint32_t expected_checksum,
                                std::uint32_t expected_packet_number, std::string_view label);

  SpeakerLink& device_;
  // The progress and checksum lines, flushed at least every 20 ms and when the update ends.
  ThrottledLines lines_;
};

}  // namespace k7r::core
