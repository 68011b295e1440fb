// The speaker's firmware-mode loader, independent of any transport: it takes one 64-byte
// output packet at a time, checks it strictly, keeps the image it carries, and says what the
// speaker does next, with every injected fault already applied. The preloaded hidapi stand-in
// and the device program on a USB gadget or uhid both carry out its decisions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "k7r/emu/loader_fault.hpp"
#include "k7r/emu/packet_layout.hpp"

namespace k7r::emu {

// What one speaker has received since it was plugged in. Shared with observers, so it can
// outlive the transport's handle.
struct Session {
  std::vector<std::uint8_t> image;
  std::optional<std::uint32_t> declared_length;  // set by the CMD_UPDATE_APROM packet
  bool received_all = false;                     // the last data packet has arrived
  bool complete = false;  // ... and its answer has reached the host (set by the transport)
};

// What the speaker does with one packet.
struct Outcome {
  enum class Action {
    Answer,     // send `answer` (its first `length` bytes)
    Silent,     // took the packet, never answers it
    Vanish,     // gone: before taking the packet (`accepted` false) or instead of answering
    Ignore,     // stopped after an earlier violation: takes packets, answers nothing
    Violation,  // the host broke the protocol (`violation`); the loader stops answering
  };
  Action action = Action::Ignore;
  std::uint32_t exchange = 0;
  bool accepted = false;
  std::array<std::uint8_t, ANSWER_LEN> answer{};
  std::size_t length = 0;
  bool last = false;  // the answer to the packet that completed the image
  // The speaker is gone as soon as this answer has been sent: the next packet's write must
  // fail. A transport that cannot fail a write on its own (a real USB device) unplugs here.
  bool vanish_after = false;
  std::string violation;
};

class LoaderModel {
 public:
  explicit LoaderModel(std::vector<LoaderFault> faults = {});

  // `packet` is what the link delivered, without a report ID; anything but PACKET_LEN bytes
  // is a violation.
  Outcome receive(std::span<const std::uint8_t> packet);

  // Exchanges accepted so far: the number of the next exchange.
  std::uint32_t exchanges() const { return exchanges_; }
  bool stopped() const { return stopped_; }
  bool gone() const { return gone_; }
  // A write fault at exchange 0: the speaker is gone before the first packet.
  bool vanishes_at_once() const;
  // After a violation that only the transport can see (a write before the previous answer
  // was read, a report of the wrong length): the loader stops answering, as after its own.
  void halt() { stopped_ = true; }

  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  const LoaderFault* fault_at(LoaderFaultKind kind, std::uint32_t exchange) const;
  // Empty when the packet is right; otherwise the violation's text (without the exchange).
  std::string check_and_take(const std::uint8_t* packet);

  std::vector<LoaderFault> faults_;
  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  std::uint32_t exchanges_ = 0;
  bool stopped_ = false;
  bool gone_ = false;
};

// Sum of the 64 packet bytes (the report-ID byte 0 adds nothing), as the answer echoes it.
std::uint32_t packet_checksum(std::span<const std::uint8_t> packet);

}  // namespace k7r::emu
