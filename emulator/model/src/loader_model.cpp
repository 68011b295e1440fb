/*
 * Plays the loader's side of an image transfer, one packet in and one outcome out. Each packet
 * passes the injected write fault first, then the protocol checks, which also store its image
 * bytes in the session, and then the faults that drop or spoil the answer. The exchange counter
 * ties these together: it selects the expected packet number and command as well as the faults
 * that apply. A violation or an unplug is final, and later packets change nothing.
 */
#include "k7r/emu/loader_model.hpp"

#include <algorithm>
#include <cstdio>

namespace k7r::emu {

namespace {

// Largest image whose buffer is reserved up front; longer ones grow as they arrive.
constexpr std::size_t RESERVE_LIMIT = std::size_t{16} << 20;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The first nonzero byte in packet bytes [from, PACKET_LEN), as a violation text, or empty.
std::string check_zero_from(const std::uint8_t* packet, std::size_t from, const char* what) {
  for (std::size_t i = from; i < PACKET_LEN; ++i) {
    if (packet[i] != 0) {
      return "packet byte " + std::to_string(i) + " " + what + " is " + hex(packet[i]) +
             ", expected 0";
    }
  }
  return {};
}

}  // namespace

// Plain byte sum; a 64-byte packet reaches at most 64 * 255 = 16320, so it cannot wrap.
std::uint32_t packet_checksum(std::span<const std::uint8_t> packet) {
  std::uint32_t sum = 0;
  for (const auto byte : packet) sum += byte;
  return sum;
}

LoaderModel::LoaderModel(std::vector<LoaderFault> faults) : faults_(std::move(faults)) {}

// Exchanges count from 0. Of two faults with the same kind and exchange, the first in the list
// wins.
const LoaderFault* LoaderModel::fault_at(LoaderFaultKind kind, std::uint32_t exchange) const {
  for (const auto& f : faults_) {
    if (f.kind == kind && f.exchange == exchange) return &f;
  }
  return nullptr;
}

bool LoaderModel::vanishes_at_once() const {
  return fault_at(LoaderFaultKind::Write, 0) != nullptr;
}

// Needs a full PACKET_LEN bytes. Returns an empty text when the packet is taken, otherwise the
// violation; the session is changed only after every check has passed.
std::string LoaderModel::check_and_take(const std::uint8_t* packet) {
  const std::uint32_t k = exchanges_;
  Session& session = *session_;
  const std::uint32_t command = get_u32(packet + packet_at::COMMAND);
  const std::uint32_t packet_no = get_u32(packet + packet_at::PACKET_NO);

  if (session.received_all) return "packet after the last data packet";
  // Host packets carry the odd numbers 1, 3, 5 and so on; the even ones between them belong to the
  // answers.
  const std::uint32_t expected_no = 2 * k + 1;
  if (packet_no != expected_no) {
    return "packet number " + std::to_string(packet_no) + ", expected " +
           std::to_string(expected_no);
  }
  const std::uint32_t expected_command = k == 0   ? SYNC_PACKNO
                                         : k == 1 ? CMD_UPDATE_APROM
                                                  : NO_COMMAND;
  if (command != expected_command) {
    return "command " + hex(command) + ", expected " + hex(expected_command);
  }

  if (k == 0) {
    if (const auto value = get_u32(packet + packet_at::SYNC_VALUE); value != 1) {
      return "SYNC_PACKNO value " + std::to_string(value) + ", expected 1";
    }
    return check_zero_from(packet, packet_at::SYNC_END, "of SYNC_PACKNO");
  }

  std::size_t data_at = packet_at::DATA;
  std::uint32_t total = 0;
  if (k == 1) {
    if (const auto address = get_u32(packet + packet_at::START_ADDRESS); address != 0) {
      return "start address " + hex(address) + ", expected 0";
    }
    total = get_u32(packet + packet_at::IMAGE_LENGTH);
    if (total == 0) return "image length 0 in CMD_UPDATE_APROM";
    data_at = packet_at::FIRST_DATA;
  } else {
    // Set by exchange 1, which must have been accepted before the counter can reach 2.
    total = *session.declared_length;
  }
  const std::size_t received = k == 1 ? 0 : session.image.size();
  // For a 100-byte image, exchange 1 brings 64 - 16 = 48 bytes and exchange 2 the other 52, so its
  // bytes 60 to 63 must be zero. The subtraction cannot wrap, since a complete image was turned
  // away above.
  const std::size_t chunk = std::min<std::size_t>(PACKET_LEN - data_at, total - received);
  if (auto text = check_zero_from(packet, data_at + chunk, "after the end of the image");
      !text.empty()) {
    return text;
  }
  if (k == 1) {
    session.image.clear();
    // The length is only the host's claim and can be close to 4 GiB, so the reservation is capped.
    session.image.reserve(std::min<std::size_t>(total, RESERVE_LIMIT));
    session.declared_length = total;
  }
  session.image.insert(session.image.end(), packet + data_at, packet + data_at + chunk);
  session.received_all = session.image.size() == total;
  return {};
}

Outcome LoaderModel::receive(std::span<const std::uint8_t> packet) {
  Outcome out;
  const std::uint32_t k = exchanges_;
  out.exchange = k;
  if (gone_) {
    out.action = Outcome::Action::Vanish;
    return out;
  }
  if (stopped_) return out;  // Ignore
  // Comes before the packet is looked at: the write itself fails, so nothing is stored or counted.
  if (fault_at(LoaderFaultKind::Write, k) != nullptr) {
    gone_ = true;
    out.action = Outcome::Action::Vanish;
    return out;
  }
  std::string text;
  // check_and_take reads at fixed offsets, so the size has to be settled first.
  if (packet.size() != PACKET_LEN) {
    text = "packet of " + std::to_string(packet.size()) + " bytes, expected " +
           std::to_string(PACKET_LEN);
  } else {
    text = check_and_take(packet.data());
  }
  if (!text.empty()) {
    stopped_ = true;
    out.action = Outcome::Action::Violation;
    out.violation = "exchange " + std::to_string(k) + ": " + text;
    return out;
  }

  // From here on the packet counts as received, even if its answer never comes. A Vanish with
  // accepted set therefore means that the write succeeded and the read fails.
  ++exchanges_;
  out.accepted = true;
  out.last = session_->received_all;
  if (fault_at(LoaderFaultKind::Read, k) != nullptr) {
    gone_ = true;
    out.action = Outcome::Action::Vanish;
    return out;
  }
  if (fault_at(LoaderFaultKind::Timeout, k) != nullptr) {
    out.action = Outcome::Action::Silent;
    return out;
  }

  std::uint32_t checksum = packet_checksum(packet);
  if (const auto* f = fault_at(LoaderFaultKind::Checksum, k)) {
    checksum = f->arg.value_or(checksum + 1);
  }
  std::uint32_t packet_no = get_u32(packet.data() + packet_at::PACKET_NO) + 1;
  if (const auto* f = fault_at(LoaderFaultKind::PacketNo, k)) {
    // Exchange 1 is normally answered with 4; the fault makes it 6, the number that belongs to
    // exchange 2.
    packet_no = f->arg.value_or(packet_no + 2);
  }
  put_u32(out.answer.data() + answer_at::CHECKSUM, checksum);
  put_u32(out.answer.data() + answer_at::PACKET_NO, packet_no);
  // Filler, so that a host which takes it for part of the answer notices.
  for (std::size_t i = answer_at::FILLER; i < out.answer.size(); ++i) {
    // The top bit of 0xA5 survives for every index below 64, so no filler byte is zero.
    out.answer[i] = static_cast<std::uint8_t>(0xA5 ^ i);
  }
  out.length = out.answer.size();
  if (const auto* f = fault_at(LoaderFaultKind::Short, k)) out.length = *f->arg;
  out.action = Outcome::Action::Answer;
  if (fault_at(LoaderFaultKind::Write, k + 1) != nullptr) out.vanish_after = true;
  return out;
}

}  // namespace k7r::emu
