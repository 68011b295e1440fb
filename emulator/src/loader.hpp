// The speaker's firmware-mode loader as seen from the USB link: takes one 65-byte output report
// at a time, checks it strictly, keeps the image it carries and says what the answer must hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace k7r::emu {

inline constexpr std::size_t kReportLen = 65;
inline constexpr std::size_t kPacketLen = 64;
inline constexpr std::uint32_t kSyncPackNo = 0xA6;
inline constexpr std::uint32_t kCmdUpdateAprom = 0xA0;

// What one opened speaker has received. Shared with the introspection side, so it outlives the
// device handle.
struct Session {
  std::vector<std::uint8_t> image;
  std::optional<std::uint32_t> declared_length;  // set by the CMD_UPDATE_APROM packet
  bool received_all = false;                     // the last data packet has arrived
  bool complete = false;                         // ... and its answer has been read
};

class Loader {
 public:
  struct Answer {
    std::uint32_t checksum;
    std::uint32_t packet_no;
    bool last;  // answers the packet that completed the image
  };

  // Checks the report of exchange exchanges(); on success stores its data and returns the
  // answer's fields, otherwise leaves everything as it was and returns the violation's text.
  // Exchange 0 is SYNC_PACKNO, exchange k > 0 the k-th data packet.
  Answer receive(const std::uint8_t* report, std::size_t length, Session& session,
                 std::string& violation);

  std::uint32_t exchanges() const { return exchanges_; }

 private:
  std::uint32_t exchanges_ = 0;
};

std::uint32_t packet_checksum(const std::uint8_t* report);

}  // namespace k7r::emu
