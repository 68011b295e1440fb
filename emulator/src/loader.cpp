/*
 * Checks each report of a firmware transfer against the one packet that may come next, and
 * collects the image bytes. The loader's exchange count fixes the expected number, command and
 * layout, while the session holds the image and its declared length. Both change only after the
 * last check has passed, so the same session must accompany one loader through the whole transfer.
 */
#include "loader.hpp"

#include <algorithm>
#include <cstdio>

namespace k7r::emu {

namespace {

std::uint32_t u32_at(const std::uint8_t* packet, std::size_t offset) {
  // Little-endian; widening before the shift keeps a high top byte out of the sign bit of int.
  return static_cast<std::uint32_t>(packet[offset]) |
         static_cast<std::uint32_t>(packet[offset + 1]) << 8 |
         static_cast<std::uint32_t>(packet[offset + 2]) << 16 |
         static_cast<std::uint32_t>(packet[offset + 3]) << 24;
}

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

// The first nonzero byte in packet bytes [from, 64), as a violation text, or empty.
std::string check_zero_from(const std::uint8_t* packet, std::size_t from, const char* what) {
  for (std::size_t i = from; i < kPacketLen; ++i) {
    if (packet[i] != 0) {
      return "packet byte " + std::to_string(i) + " " + what + " is " + hex(packet[i]) +
             ", expected 0";
    }
  }
  return {};
}

}  // namespace

std::uint32_t packet_checksum(const std::uint8_t* report) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kReportLen; ++i) sum += report[i];
  return sum;
}

Loader::Answer Loader::receive(const std::uint8_t* report, std::size_t length, Session& session,
                               std::string& violation) {
  const std::uint32_t k = exchanges_;
  // The answer returned here is all zeros, so callers must tell failure by the violation text,
  // which success leaves untouched.
  const auto fail = [&](std::string text) {
    violation = "exchange " + std::to_string(k) + ": " + text;
    return Answer{};
  };
  if (length != kReportLen) {
    return fail("write of " + std::to_string(length) + " bytes, expected " +
                std::to_string(kReportLen));
  }
  if (report[0] != 0) return fail("report ID " + hex(report[0]) + ", expected 0x0");
  const std::uint8_t* packet = report + 1;
  const std::uint32_t command = u32_at(packet, 0);
  const std::uint32_t packet_no = u32_at(packet, 4);

  if (session.received_all) return fail("packet after the last data packet");
  // Packets take odd numbers because each answer uses the next even one: exchange 1 expects 3 and
  // answers 4.
  const std::uint32_t expected_no = 2 * k + 1;
  if (packet_no != expected_no) {
    return fail("packet number " + std::to_string(packet_no) + ", expected " +
                std::to_string(expected_no));
  }

  const std::uint32_t expected_command = k == 0 ? kSyncPackNo : k == 1 ? kCmdUpdateAprom : 0;
  if (command != expected_command) {
    return fail("command " + hex(command) + ", expected " + hex(expected_command));
  }

  std::size_t data_at = 8;
  std::uint32_t total = 0;
  if (k == 0) {
    if (const auto value = u32_at(packet, 8); value != 1) {
      return fail("SYNC_PACKNO value " + std::to_string(value) + ", expected 1");
    }
    if (auto text = check_zero_from(packet, 12, "of SYNC_PACKNO"); !text.empty()) {
      return fail(std::move(text));
    }
  } else {
    if (k == 1) {
      if (const auto address = u32_at(packet, 8); address != 0) {
        return fail("start address " + hex(address) + ", expected 0");
      }
      total = u32_at(packet, 12);
      if (total == 0) return fail("image length 0 in CMD_UPDATE_APROM");
      data_at = 16;
    } else {
      // Set by exchange 1, which must have succeeded for k to reach 2.
      total = *session.declared_length;
    }
    // Exchange 1 counts from zero because an old image is cleared only further down.
    const std::size_t received = k == 1 ? 0 : session.image.size();
    // For a length of 100, exchange 1 carries 48 bytes and exchange 2 the other 52, leaving packet
    // bytes 60 to 63 to be zero.
    const std::size_t chunk = std::min<std::size_t>(kPacketLen - data_at, total - received);
    if (auto text = check_zero_from(packet, data_at + chunk, "after the end of the image");
        !text.empty()) {
      return fail(std::move(text));
    }
    if (k == 1) {
      session.image.clear();
      // The cap of 16 MiB keeps a huge declared length from allocating up front; the vector can
      // still grow past it.
      session.image.reserve(std::min<std::size_t>(total, std::size_t{16} << 20));
      session.declared_length = total;
    }
    session.image.insert(session.image.end(), packet + data_at, packet + data_at + chunk);
    session.received_all = session.image.size() == total;
  }

  // Rejected packets don't count, so the same number stays expected.
  ++exchanges_;
  return Answer{packet_checksum(report), packet_no + 1, session.received_all};
}

}  // namespace k7r::emu
