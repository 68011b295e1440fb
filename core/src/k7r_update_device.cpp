/*
 * Sends an image to the loader in lockstep: one report goes out, and the next waits until the
 * answer to it has matched. run() starts with the sync packet, then writes the reports that
 * PacketBuilder fills from the image, while check_ack() holds each answer against the checksum and
 * number expected for the packet just sent. The first failure ends the run and is returned as it
 * is; nothing is sent again.
 */
#include "k7r/core/k7r_update_device.hpp"

#include <array>
#include <string>

#include "k7r/core/k7r_packet_builder.hpp"
#include "k7r/core/update_progress.hpp"
#include "k7r/output.hpp"
#include "loader_layout.hpp"

namespace k7r::core {

namespace {

// "[label] " followed by the given parts. Built by appending: GCC 12 misreports the
// operator+ chains at -O3 (-Wrestrict).
template <class... Parts>
std::string tagged(std::string_view label, const Parts&... parts) {
  std::string text = "[";
  text.append(label).append("] ");
  (text.append(parts), ...);
  return text;
}

}  // namespace

UpdaterResult<void> UpdateDevice::check_ack(Ack ack, std::uint32_t expected_checksum,
                                            std::uint32_t expected_packet_number,
                                            std::string_view label) {
  const auto ack_len = static_cast<std::size_t>(ack);
  // An Ack's numeric value is its answer's length in bytes. The buffer has the LAST_PACKET length,
  // so no Ack may have a larger value, or first() would reach past the end.
  std::array<std::uint8_t, static_cast<std::size_t>(Ack::LAST_PACKET)> answer{};
  auto got = device_.read(std::span(answer).first(ack_len), ACK_TIMEOUT_MS);
  if (!got) return unexpected(std::move(got).error());
  if (*got != ack_len) {
    return unexpected(UpdaterError::protocol(tagged(label, "Failed to read ACK buffer, expected ",
                                                    std::to_string(ack_len), " bytes, got ",
                                                    std::to_string(*got))));
  }
  const std::uint32_t checksum = layout::get_answer_field(answer, layout::Answer::CHECKSUM);
  lines_.write(
      (LineBuilder() << "Checksum: " << expected_checksum << " AckChecksum: " << checksum).view());
  // The checksum is compared before the number, so an answer wrong in both is reported as a
  // checksum error.
  if (checksum != expected_checksum) {
    return unexpected(UpdaterError::checksum(tagged(label, "Checksum mismatch, expected ",
                                                    std::to_string(expected_checksum), ", got ",
                                                    std::to_string(checksum))));
  }
  const std::uint32_t packet_number =
      layout::get_answer_field(answer, layout::Answer::PACKET_NUMBER);
  if (packet_number != expected_packet_number) {
    return unexpected(UpdaterError::protocol(tagged(label, "Packet number mismatch, expected ",
                                                    std::to_string(expected_packet_number),
                                                    ", got ", std::to_string(packet_number))));
  }
  return {};
}

UpdaterResult<void> UpdateDevice::run(std::span<const std::uint8_t> image) {
  const Report sync = sync_packno_report();
  if (auto w = device_.write(sync); !w) return w;
  if (auto ack = check_ack(Ack::PACKET, packet_checksum(sync), 2, "SYNC_PACKNO"); !ack) return ack;

  PacketBuilder builder(image, 0);
  Report report;
  // Packets take odd numbers and answers the even ones between: sync is answered with 2, packet 3
  // with 4, packet 5 with 6.
  for (std::uint32_t n = 3; builder.next_packet(n, report); n += 2) {
    if (auto w = device_.write(report); !w) return w;
    lines_.write(
        (LineBuilder() << "Wrote " << builder.cursor() << "/" << builder.image_len() << " bytes")
            .view());
    // The cursor has already moved past this report's bytes, so equality marks the final packet,
    // whose answer is read with its own length.
    const bool last = builder.cursor() == builder.image_len();
    if (auto ack = check_ack(last ? Ack::LAST_PACKET : Ack::PACKET, packet_checksum(report), n + 1,
                             "CMD_UPDATE_APROM");
        !ack) {
      return ack;
    }
    // Reached only after a matching answer, so progress counts acknowledged bytes, not merely
    // written ones.
    report_update_progress(builder.cursor(), builder.image_len());
  }
  return {};
}

}  // namespace k7r::core
