// What an update needs of an open speaker: write one report, read one answer with a time-out.
// The HID library's device is the one implementation in the program; tests and fuzz targets
// put an in-memory loader behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "k7r/core/updater_error.hpp"

namespace k7r::core {

class SpeakerLink {
 public:
  virtual ~SpeakerLink() = default;

  // Writes one report unchanged; the byte count the link reports is not examined.
  virtual UpdaterResult<void> write(std::span<const std::uint8_t> report) = 0;
  // Reads the payload of the next input report into `buffer`, waiting at most `timeout_ms`.
  // Returns the number of bytes delivered (at most the buffer's size); 0 when nothing
  // arrived in time.
  virtual UpdaterResult<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) = 0;

 protected:
  SpeakerLink() = default;
  SpeakerLink(const SpeakerLink&) = default;
  SpeakerLink& operator=(const SpeakerLink&) = default;
};

}  // namespace k7r::core
