// The protocol core's top level: listing HID devices and writing a firmware image into a
// speaker in firmware mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "k7r/core/updater_error.hpp"

namespace k7r::core {

// Every write is one report: the report-ID byte 0 and the 64-byte packet.
inline constexpr std::size_t REPORT_LEN = 65;
inline constexpr std::size_t PACKET_LEN = 64;
// Longest wait for one acknowledgement.
inline constexpr int ACK_TIMEOUT_MS = 5000;
// The image length travels in a 32-bit field.
inline constexpr std::uint64_t MAX_IMAGE_LEN = 4294967295ULL;

struct DeviceSummary {
  std::string name;  // the product string, or "Unknown"
  std::uint16_t vendor_id;
  std::uint16_t product_id;

  bool operator==(const DeviceSummary&) const = default;
};

// Every HID device present, in the library's order. An empty list is a success.
UpdaterResult<std::vector<DeviceSummary>> list_devices();

// An image must fit the 32-bit length field of the first data packet: IoError (invalid
// input) when it does not.
UpdaterResult<void> check_image_len(std::uint64_t len);

// Writes the image into the first present device with the given identifiers, printing a
// progress line and a checksum line per packet. Blocks until the update has ended.
UpdaterResult<void> update_firmware(std::uint16_t vendor_id, std::uint16_t product_id,
                                    std::span<const std::uint8_t> image);

}  // namespace k7r::core
