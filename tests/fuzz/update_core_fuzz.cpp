// The update procedure against a speaker that may answer anything, over an in-memory link.
//
// Input: two bytes of image length (little-endian, cut to what the input holds), the image,
// then one instruction per exchange for the loader below (an exhausted input answers
// correctly from there on):
//   1 the write fails            2 the read fails
//   3 N: only N % m bytes arrive (0: nothing within the time-out)
//   4 V: the checksum field is V (4 bytes)   5 V: the packet number field is V (4 bytes)
//   6 A: the answer is the next m bytes as they stand
//   anything else: the right answer
//
// The loader checks each report against the packet it must be (SYNC_PACKNO, then the
// CMD_UPDATE_APROM packet, then data packets, numbered 1, 3, 5, ...), that writes and reads
// alternate, that every read asks for m bytes (12 after the last data packet, else 8) with the
// core's time-out (ACK_TIMEOUT_MS, 5000 ms), and works out what its answer must lead to. The first
// bad answer must end the update with exactly that error, and nothing may be sent or read after it;
// a clean run must succeed with the image reassembled byte for byte.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "k7r/core/k7r_update_device.hpp"
#include "k7r/core/speaker_link.hpp"
#include "k7r/core/updater.hpp"

namespace {

using k7r::core::UpdaterError;
using k7r::core::UpdaterResult;
using k7r::fuzz::check;
using k7r::fuzz::fail;
using k7r::fuzz::FuzzInput;

constexpr std::size_t REPORT_BYTES = 65;
constexpr std::size_t FIRST_DATA = 48;
constexpr std::size_t LATER_DATA = 56;
const std::string WRITE_REFUSED = "fuzz link: the write was refused";
const std::string READ_REFUSED = "fuzz link: the read was refused";

K7R_ORACLE void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

K7R_ORACLE std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return v;
}

// What the loader expects, exchange by exchange, and what its answers must lead to.
class ModelLoader final : public k7r::core::SpeakerLink {
 public:
  // A fresh loader for one update of `image`, following the instructions in `script`.
  void start(std::span<const std::uint8_t> image, FuzzInput& script) {
    image_ = image;
    script_ = &script;
    packets_ = image.empty() ? 0
               : image.size() <= FIRST_DATA
                   ? 1
                   : 1 + (image.size() - FIRST_DATA + LATER_DATA - 1) / LATER_DATA;
    exchange_ = 0;
    awaiting_answer_ = false;
    over_ = false;
    received_len_ = 0;
    expected_.reset();
  }

  K7R_ORACLE UpdaterResult<void> write(std::span<const std::uint8_t> report) override {
    check(!over_, "a report was written after the update had to end");
    check(!awaiting_answer_, "a report was written before the last one's answer was read");
    check(report.size() == REPORT_BYTES,
          [&] { return "a report of " + std::to_string(report.size()) + " bytes was written"; });
    const auto want = expected_report();
    for (std::size_t i = 0; i < REPORT_BYTES; ++i) {
      if (report[i] != want[i]) {
        fail("exchange " + std::to_string(exchange_) + ": report byte " + std::to_string(i) +
             " is " + std::to_string(report[i]) + ", expected " + std::to_string(want[i]));
      }
    }
    checksum_ = 0;
    for (auto b : want) checksum_ += b;
    // The image as the loader would store it: the data bytes of each report, in order.
    if (exchange_ > 0) {
      const std::size_t header = exchange_ == 1 ? 17 : 9;
      std::copy_n(report.begin() + header, chunk_.size(), received_.begin() + received_len_);
      received_len_ += chunk_.size();
    }

    op_ = script_->byte();
    if (op_ == 1) return k7r::unexpected(end_with(UpdaterError::hid(WRITE_REFUSED)));
    awaiting_answer_ = true;
    return {};
  }

  K7R_ORACLE UpdaterResult<std::size_t> read(std::span<std::uint8_t> buffer,
                                             int timeout_ms) override {
    check(!over_, "an answer was read after the update had to end");
    check(awaiting_answer_, "an answer was read with no report awaiting one");
    awaiting_answer_ = false;
    const std::size_t m = exchange_ > 0 && exchange_ == packets_ ? 12 : 8;
    check(buffer.size() == m, [&] {
      return "exchange " + std::to_string(exchange_) + ": a read of " +
             std::to_string(buffer.size()) + " bytes, expected " + std::to_string(m);
    });
    check(timeout_ms == k7r::core::ACK_TIMEOUT_MS,
          [&] { return "a read with a time-out of " + std::to_string(timeout_ms) + " ms"; });

    if (op_ == 2) return k7r::unexpected(end_with(UpdaterError::hid(READ_REFUSED)));

    const std::uint32_t packet_number = static_cast<std::uint32_t>(2 * exchange_ + 1);
    std::array<std::uint8_t, 12> answer{};
    put_u32(answer.data(), checksum_);
    put_u32(answer.data() + 4, packet_number + 1);
    put_u32(answer.data() + 8, 0xA5A5A5A5u);  // never examined
    std::size_t count = m;
    if (op_ == 3) count = script_->byte() % m;
    if (op_ == 4) put_u32(answer.data(), script_->u32());
    if (op_ == 5) put_u32(answer.data() + 4, script_->u32());
    if (op_ == 6) {
      const auto raw = script_->take(m);
      std::copy(raw.begin(), raw.end(), answer.begin());
    }
    std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(count), buffer.begin());

    // What the answer leads to.
    const std::string_view label = exchange_ == 0 ? "[SYNC_PACKNO] " : "[CMD_UPDATE_APROM] ";
    if (count != m) {
      return deliver(count, UpdaterError::protocol(
                                std::string(label) + "Failed to read ACK buffer, expected " +
                                std::to_string(m) + " bytes, got " + std::to_string(count)));
    }
    if (const auto got = get_u32(answer.data()); got != checksum_) {
      return deliver(count, UpdaterError::checksum(
                                std::string(label) + "Checksum mismatch, expected " +
                                std::to_string(checksum_) + ", got " + std::to_string(got)));
    }
    if (const auto got = get_u32(answer.data() + 4); got != packet_number + 1) {
      return deliver(
          count, UpdaterError::protocol(std::string(label) + "Packet number mismatch, expected " +
                                        std::to_string(packet_number + 1) + ", got " +
                                        std::to_string(got)));
    }
    ++exchange_;
    if (exchange_ > packets_) over_ = true;  // every packet answered: nothing may follow
    return count;
  }

  const std::optional<UpdaterError>& expected_error() const { return expected_; }
  bool complete() const { return !expected_ && exchange_ == packets_ + 1; }
  std::span<const std::uint8_t> received() const { return {received_.data(), received_len_}; }
  std::size_t exchanges() const { return exchange_; }

 private:
  UpdaterError end_with(UpdaterError error) {
    over_ = true;
    expected_ = error;
    return error;
  }
  UpdaterResult<std::size_t> deliver(std::size_t count, UpdaterError error) {
    over_ = true;
    expected_ = std::move(error);
    return count;
  }

  // The report of the current exchange, worked out from the packet layouts; also notes the
  // image bytes it carries.
  K7R_ORACLE std::array<std::uint8_t, REPORT_BYTES> expected_report() {
    std::array<std::uint8_t, REPORT_BYTES> r{};
    std::uint8_t* packet = r.data() + 1;
    if (exchange_ == 0) {
      put_u32(packet, 0xA6);
      put_u32(packet + 4, 1);
      put_u32(packet + 8, 1);
      chunk_ = {};
      return r;
    }
    check(exchange_ <= packets_, "a data packet after the last one");
    const auto number = static_cast<std::uint32_t>(2 * exchange_ + 1);
    std::size_t from = 0;
    std::size_t room = FIRST_DATA;
    std::size_t header = 16;
    if (exchange_ == 1) {
      put_u32(packet, 0xA0);
      put_u32(packet + 8, 0);
      put_u32(packet + 12, static_cast<std::uint32_t>(image_.size()));
    } else {
      from = FIRST_DATA + (exchange_ - 2) * LATER_DATA;
      room = LATER_DATA;
      header = 8;
    }
    put_u32(packet + 4, number);
    chunk_ = image_.subspan(from, std::min(room, image_.size() - from));
    std::copy(chunk_.begin(), chunk_.end(), packet + header);
    return r;
  }

  std::span<const std::uint8_t> image_;
  FuzzInput* script_ = nullptr;
  std::size_t packets_ = 0;
  std::size_t exchange_ = 0;  // 0: SYNC_PACKNO, k: the k-th data packet
  bool awaiting_answer_ = false;
  bool over_ = false;
  std::uint8_t op_ = 0;
  std::uint32_t checksum_ = 0;
  std::span<const std::uint8_t> chunk_;
  // Room for the longest image an input can describe.
  std::array<std::uint8_t, 65536> received_;
  std::size_t received_len_ = 0;
  std::optional<UpdaterError> expected_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto image = input.take(input.u16());

  // One device for every run: production makes one per update, but its line writer starts a
  // flusher thread, which would cost more than a whole run here. A run leaves nothing in it.
  static ModelLoader loader;
  static k7r::core::UpdateDevice device(loader);
  loader.start(image, input);
  const auto result = device.run(image);

  if (const auto& expected = loader.expected_error()) {
    if (result) fail("the update succeeded where it had to fail with " + expected->debug());
    check(result.error().variant() == expected->variant() &&
              result.error().display() == expected->display(),
          [&] {
            return "the update failed with " + result.error().debug() + ", expected " +
                   expected->debug();
          });
    return 0;
  }
  if (!result)
    fail("the update failed with " + result.error().debug() + " though every answer was right");
  check(loader.complete(), [&] {
    return "the update ended without error after " + std::to_string(loader.exchanges()) +
           " exchanges, before its last packet was answered";
  });
  check(std::ranges::equal(loader.received(), image), "the image did not arrive byte for byte");
  return 0;
}
