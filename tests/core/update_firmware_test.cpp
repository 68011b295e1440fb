/*
 * Drives whole firmware updates and device listings against an emulated speaker, then compares
 * what the caller saw with what the emulator recorded. The exchange tests go through run(), which
 * sets the devices and faults, captures the printed lines and returns the update's result. The
 * received image, the counters of library calls and the first broken protocol rule come from the
 * emulator, so they are checked independently of what the updater claims. Emulator state builds up
 * over a test, so loops that check it per case call emu_->reset() before each round.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "emulated_speaker.hpp"
#include "k7r/core/k7r_packet_builder.hpp"
#include "k7r/core/k7r_update_device.hpp"
#include "k7r/core/update_progress.hpp"
#include "k7r/core/updater.hpp"
#include "speaker_claim_probe.hpp"

namespace k7r::core {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Consecutive bytes step by 13 modulo 256: 5, 18, 31, and so on, with byte 19 at 252 and byte 20
// wrapping to 9. As 13 is odd, the pattern repeats only after 256 bytes, so a block shifted by one
// 56-byte packet does not match by chance.
std::vector<std::uint8_t> image_of(std::size_t len) {
  std::vector<std::uint8_t> image(len);
  for (std::size_t i = 0; i < len; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return image;
}

// The index counts data packets from 0, whose packet numbers are 3, 5, 7 and so on, since
// SYNC_PACKNO takes 1. The builder hands out packets in sequence, so the loop must build every
// earlier one to reach the one wanted: index 1 builds packet 3, then packet 5 over it, and sums
// the latter.
std::uint32_t checksum_of_packet(const std::vector<std::uint8_t>& image, int index) {
  PacketBuilder builder(image, 0);
  Report r{};
  for (int i = 0; i <= index; ++i) builder.next_packet(static_cast<std::uint32_t>(3 + 2 * i), r);
  return packet_checksum(r);
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Must match the line the updater prints for an answer to the last character, because the tests
// compare whole output lines.
std::string checksum_line(std::uint32_t expected, std::uint32_t received) {
  return "Checksum: " + std::to_string(expected) + " AckChecksum: " + std::to_string(received);
}

// Holds the printed lines beside the emulator's own records. Each run() replaces output_, so a
// test must look at it before running again.
class UpdateFirmware : public testing::EmulatedSpeakerTest {
 protected:
  // Runs one update with the given faults; returns the result and keeps the output lines.
  UpdaterResult<void> run(const std::vector<std::uint8_t>& image, const std::string& devices,
                          const std::string& faults) {
    // The devices and faults must be in place before the update starts, and the capture must end
    // before the lines are split. The capture surrounds only the update, so nothing else can add
    // to the line counts.
    configure(devices, faults);
    CaptureStdout();
    auto result = update_firmware(0x0416, 0x3F00, image);
    output_ = lines(GetCapturedStdout());
    return result;
  }

  std::vector<std::string> output_;
};

TEST_F(UpdateFirmware, HundredByteImagePrintsTheExchangeAndArrivesIntact) {
  const auto image = image_of(100);
  auto result = run(image, "speaker", "");
  ASSERT_TRUE(result) << result.error().display();

  // The 100 bytes travel as 48 and then 52, in packets 3 and 5. With SYNC_PACKNO that makes three
  // writes. In the output each "Wrote" line comes before the checksum line of the same packet, so
  // it tells of bytes sent, not yet of bytes confirmed.
  const std::uint32_t c3 = checksum_of_packet(image, 0), c5 = checksum_of_packet(image, 1);
  const std::vector<std::string> expected = {
      checksum_line(168, 168), "Wrote 48/100 bytes",  checksum_line(c3, c3),
      "Wrote 100/100 bytes",   checksum_line(c5, c5),
  };
  EXPECT_EQ(output_, expected);
  EXPECT_EQ(received_image(), image);
  EXPECT_EQ(emu_->image_complete(), 1);
  EXPECT_EQ(emu_->violated(), 0) << violation();
  const auto c = counters();
  EXPECT_EQ(c.opens, 1u);
  EXPECT_EQ(c.closes, 1u);
  EXPECT_EQ(c.writes, 3u);
  // The emulator lists a repeated time-out once, so three reads with the same time-out give a list
  // of one.
  EXPECT_EQ(read_timeouts(), std::vector<int>{ACK_TIMEOUT_MS})
      << "every answer is awaited for the time-out";
}

TEST_F(UpdateFirmware, ImagesAtThePacketBoundariesArriveIntact) {
  // The first data packet holds 48 bytes and later ones 56, so 48 and 104 fill their last packet
  // exactly, while 49 and 105 spill one byte into another. Length 0 sends no data packet at all.
  for (std::size_t len : {0u, 1u, 48u, 49u, 104u, 105u, 65536u}) {
    SCOPED_TRACE(len);
    emu_->reset();
    const auto image = image_of(len);
    auto result = run(image, "speaker", "");
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(emu_->violated(), 0) << violation();
    EXPECT_EQ(received_image(), image);
    // Adding 55 before dividing by 56 rounds up. For 104 bytes this gives 1 + 111 / 56 = 2
    // packets, for 105 it gives 1 + 112 / 56 = 3, and for 65536 it gives 1171.
    const std::size_t packets = len == 0 ? 0 : len <= 48 ? 1 : 1 + (len - 48 + 55) / 56;
    EXPECT_EQ(output_.size(), 1 + 2 * packets);  // SYNC answer, then a pair per packet
    // An empty image succeeds after the SYNC exchange alone. It prints a single line, so the index
    // of the last line but one, used below, would not exist.
    if (len == 0) {
      EXPECT_EQ(output_, std::vector<std::string>{checksum_line(168, 168)});
    } else {
      const std::string total = std::to_string(len);
      EXPECT_EQ(output_[output_.size() - 2], "Wrote " + total + "/" + total + " bytes");
    }
    EXPECT_EQ(counters().closes, 1u);
  }
}

// One way for an update to fail. The two counts pin down where it stopped: a line or a write too
// many means that it carried on after the fault.
struct FailureCase {
  const char* name;
  const char* devices;
  const char* faults;
  std::size_t image_len;
  // For a HID error this is only the prefix, as the rest is the library's own text; for the other
  // errors it is the whole text.
  std::string display;       // the error's display text
  std::size_t lines_before;  // output lines printed before the failure
  unsigned long writes;      // reports written in all
};

// googletest finds this by argument type and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const FailureCase& f, std::ostream* os) { *os << f.name; }

class UpdateFirmwareFailures : public UpdateFirmware,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpdateFirmwareFailures, EndsTheUpdateWithTheErrorAndClosesTheSpeaker) {
  const FailureCase& f = GetParam();
  auto result = run(image_of(f.image_len), f.devices, f.faults);
  ASSERT_FALSE(result);
  const std::string display = result.error().display();
  // The prefix alone is not enough: some library text must follow it, so an error that lost its
  // reason fails here.
  if (result.error().variant() == UpdaterError::Variant::HidError) {
    EXPECT_TRUE(display.starts_with(f.display) && display.size() > f.display.size()) << display;
  } else {
    EXPECT_EQ(display, f.display);
  }
  EXPECT_EQ(output_.size(), f.lines_before);
  const auto c = counters();
  EXPECT_EQ(c.writes, f.writes);
  EXPECT_EQ(c.closes, c.opens) << "the speaker must be closed on every path";
  // Each claim is tried from a thread of its own, as another program would. The counters were
  // copied into c beforehand, so the probe cannot change the numbers checked here.
  EXPECT_TRUE(testing::speakers_claimable(0x0416, 0x3F00))
      << "the speaker's claim must be released on every path";
  // Failures before the open leave this at 0 and later ones at 1; a second open would mean that
  // the update had tried again.
  EXPECT_LE(c.opens, 1u);
  EXPECT_EQ(emu_->violated(), 0) << violation();
}

// Belongs to the cases with a 100-byte image, because image_of gives the same bytes for the same
// length. A plain checksum fault answers with this value plus 1, and checksum@1:1 answers with 1
// itself.
const std::uint32_t FIRST_OF_100 = checksum_of_packet(image_of(100), 0);

// A fault reads name@exchange:value, where exchange 0 is SYNC_PACKNO. With packno@2:7 and 200
// bytes, exchange 2 should be answered with 2 * 2 + 2 = 6. By then there are three writes and five
// lines: the SYNC checksum, then a "Wrote" line and a checksum line for each of two data packets.
// A failed write still counts as a write. The names become part of the test names, so they must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, UpdateFirmwareFailures,
    ::testing::Values(
        FailureCase{"NoSpeaker", "keyboard", "", 100, "HID error: ", 0, 0},
        FailureCase{"InitFails", "speaker", "init", 100, "HID error: ", 0, 0},
        FailureCase{"OpenFails", "speaker", "open", 100, "HID error: ", 0, 0},
        FailureCase{"NoAnswerToSync", "speaker", "timeout@0", 100,
                    "K7R Protocol error: [SYNC_PACKNO] Failed to read ACK buffer, expected 8 "
                    "bytes, got 0",
                    0, 1},
        FailureCase{"SyncAnswerWrongPacketNumber", "speaker", "packno@0:4", 100,
                    "K7R Protocol error: [SYNC_PACKNO] Packet number mismatch, expected 2, got 4",
                    1, 1},
        FailureCase{"WrongChecksum", "speaker", "checksum@1", 100,
                    "K7R Checksum error: [CMD_UPDATE_APROM] Checksum mismatch, expected " +
                        std::to_string(FIRST_OF_100) + ", got " + std::to_string(FIRST_OF_100 + 1),
                    3, 2},
        FailureCase{"ChecksumComparedBeforePacketNumber", "speaker", "checksum@1:1,packno@1:1", 100,
                    "K7R Checksum error: [CMD_UPDATE_APROM] Checksum mismatch, expected " +
                        std::to_string(FIRST_OF_100) + ", got 1",
                    3, 2},
        FailureCase{"ShortLastAnswer", "speaker", "short@2:8", 100,
                    "K7R Protocol error: [CMD_UPDATE_APROM] Failed to read ACK buffer, expected 12 "
                    "bytes, got 8",
                    4, 3},
        // The only packet is also the last: its answer is read as 12 bytes.
        FailureCase{"ShortAnswerToTheOnlyPacket", "speaker", "short@1:8", 48,
                    "K7R Protocol error: [CMD_UPDATE_APROM] Failed to read ACK buffer, expected 12 "
                    "bytes, got 8",
                    2, 2},
        FailureCase{"MiddlePacketNumber", "speaker", "packno@2:7", 200,
                    "K7R Protocol error: [CMD_UPDATE_APROM] Packet number mismatch, expected 6, "
                    "got 7",
                    5, 3},
        FailureCase{"SpeakerUnpluggedMidway", "speaker", "write@2", 200, "HID error: ", 3, 3},
        FailureCase{"ReadFails", "speaker", "read@1", 200, "HID error: ", 2, 2}),
    [](const auto& test) { return std::string(test.param.name); });

// What the user is told is what the speaker has confirmed: each progress report follows the
// acknowledgement of the packet it counts, so a failure on the last packet never shows the
// whole image as written.
TEST_F(UpdateFirmware, ProgressCountsOnlyAcknowledgedBytes) {
  // 200 bytes: data packets of 48, 56, 56 and 40 bytes (exchanges 1 to 4).
  const struct {
    const char* faults;
    // A fault in exchange 4 leaves 48 + 56 + 56 = 160 bytes confirmed; one in exchange 1 leaves
    // none, and then no report may arrive.
    std::uint64_t acknowledged;  // by the speaker when the update ends
  } cases[] = {
      {"", 200},         {"checksum@4", 160}, {"timeout@4", 160}, {"short@4:8", 160},
      {"packno@4", 160}, {"write@4", 160},    {"read@4", 160},    {"checksum@1", 0},
  };
  const auto image = image_of(200);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults);
    emu_->reset();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // The lambda bounds the observer's life: it is destroyed as soon as the update returns, before
    // the reports it collected by reference are examined.
    auto result = [&] {
      const UpdateProgressScope observe(
          [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); });
      return run(image, "speaker", c.faults);
    }();
    EXPECT_EQ(result.has_value(), c.acknowledged == image.size());
    std::uint64_t previous = 0;
    for (const auto& [done, total] : reports) {
      EXPECT_EQ(total, image.size());
      EXPECT_LE(done, c.acknowledged) << "reported before the speaker acknowledged it";
      // Strictly rising from 0, so neither a report of zero bytes nor a repeated one is accepted.
      // A full run gives 48, 104, 160 and 200.
      EXPECT_GT(done, previous);
      previous = done;
    }
    EXPECT_EQ(previous, c.acknowledged) << "the last report is the last acknowledged packet";
  }
}

// Images too long for the 32-bit length field are refused before the library is touched.
TEST_F(UpdateFirmware, SizeLimit) {
  // 2^32 is one more than the largest 32-bit length, 4294967295, which is tried further down. The
  // shift needs a size_t wider than 32 bits.
  const std::size_t too_long = std::size_t{1} << 32;
  const void* space = k7r::testing::reserve_untouched(too_long);
  ASSERT_NE(space, nullptr);
  const auto* bytes = static_cast<const std::uint8_t*>(space);

  auto refused = update_firmware(0x0416, 0x3F00, {bytes, too_long});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "IO error: Buffer size is too large, maximum supported size is 4095 MB");
  EXPECT_EQ(refused.error().io_kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(counters().inits, 0u);

  // The largest image passes the size check and fails only for want of a speaker.
  configure("none", "");
  auto largest = update_firmware(0x0416, 0x3F00, {bytes, too_long - 1});
  ASSERT_FALSE(largest);
  EXPECT_EQ(largest.error().variant(), UpdaterError::Variant::HidError);
  EXPECT_EQ(counters().writes, 0u);
  k7r::testing::release_untouched(space, too_long);
}

// The answer buffer holds the longest answer the loader gives; no caller may pick a length.
template <class Device>
concept ReadsAnswersOfAnyLength = requires(Device& device, std::size_t len) {
  // Asks whether a call with a run-time length compiles. It has to depend on a template parameter,
  // since the same invalid call in ordinary code would stop the build instead of giving false. If
  // check_ack is renamed, this must follow, because a missing member also gives false.
  device.check_ack(len, std::uint32_t{0}, std::uint32_t{0}, std::string_view{});
};

TEST(UpdateDevice, AnswerLengthIsNotTheCallersChoice) {
  EXPECT_FALSE(ReadsAnswersOfAnyLength<UpdateDevice>);
}

class ListDevices : public testing::EmulatedSpeakerTest {};

TEST_F(ListDevices, ListsEveryDeviceWithItsNameOrUnknown) {
  // A null name, an empty one and one with a lone surrogate all come out as "Unknown"; the last is
  // replaced whole, without keeping its readable "K7R " part.
  configure("keyboard;speaker;speaker=@null;speaker=;speaker=K7R \\u{D800};1234:5678;speaker", "");
  auto devices = list_devices();
  ASSERT_TRUE(devices) << devices.error().display();
  const std::vector<DeviceSummary> expected = {
      {"USB Keyboard", 0x1A2B, 0x0001}, {"K7R ISP", 0x0416, 0x3F00}, {"Unknown", 0x0416, 0x3F00},
      {"Unknown", 0x0416, 0x3F00},      {"Unknown", 0x0416, 0x3F00}, {"HID Device", 0x1234, 0x5678},
      {"K7R ISP", 0x0416, 0x3F00},
  };
  EXPECT_EQ(*devices, expected);
  EXPECT_EQ(counters().opens, 0u);
}

TEST_F(ListDevices, NoDeviceIsAnEmptyListAndLibraryFailuresAreHidErrors) {
  configure("none", "");
  auto empty = list_devices();
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->empty());

  // A failed listing must stay distinct from an empty one, which is a success with no elements.
  for (const char* fault : {"init", "enumerate"}) {
    configure("speaker", fault);
    auto failed = list_devices();
    ASSERT_FALSE(failed) << fault;
    EXPECT_EQ(failed.error().variant(), UpdaterError::Variant::HidError) << fault;
  }
}

// The HID library keeps one error text for the whole process, rewritten by initialisation,
// enumeration and open: a detection on the UI thread must never interleave with an update's
// open on the worker, or one reads the other's text (or a freed one).
TEST_F(ListDevices, DetectionDuringAnUpdateKeepsEachCallsOwnErrorText) {
  struct Case {
    const char* devices;
    std::size_t listed;
    std::string update_error;  // empty: the update succeeds
  };
  // With no device, each update fails on its open and must report that open's text, although the
  // detector's enumerations keep rewriting the shared one. With a speaker present, both sides must
  // succeed throughout.
  const Case cases[] = {
      {"none", 0, "HID error: Device with requested VID/PID/(SerialNumber) not found"},
      {"keyboard;speaker", 2, ""},
  };
  constexpr int ROUNDS = 30;
  const auto image = image_of(60);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices);
    configure(c.devices, "");
    emu_->reset();
    std::string detect_mismatch;
    // The detector alone writes detect_mismatch, and the main thread reads it only after the join,
    // so the string needs no lock. Both loops stop at their first mismatch to keep its text.
    std::thread detector([&] {
      for (int i = 0; i < ROUNDS && detect_mismatch.empty(); ++i) {
        auto devices = list_devices();
        if (!devices) {
          detect_mismatch = devices.error().display();
        } else if (devices->size() != c.listed) {
          detect_mismatch = std::to_string(devices->size()) + " devices";
        }
      }
    });
    std::string update_mismatch;
    CaptureStdout();
    for (int i = 0; i < ROUNDS && update_mismatch.empty(); ++i) {
      auto result = update_firmware(0x0416, 0x3F00, image);
      const std::string error = result ? "" : result.error().display();
      // An unexpected success has an empty error text, so it is recorded as "success"; otherwise
      // the mismatch would stay empty and pass unnoticed.
      if (error != c.update_error) update_mismatch = error.empty() ? "success" : error;
    }
    GetCapturedStdout();
    detector.join();
    EXPECT_EQ(detect_mismatch, "");
    EXPECT_EQ(update_mismatch, "");
    // The emulator also records overlapping calls on the global error text as a violation, so an
    // overlap shows here even when both texts happened to come out right.
    EXPECT_EQ(emu_->violated(), 0) << violation();
  }
}

}  // namespace
}  // namespace k7r::core
