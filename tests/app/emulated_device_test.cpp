// detect and update against the emulated speaker, which stands in for the HID library. The
// emulator re-reads its K7R_EMU_* variables at every init, listing and open, so each case
// plugs in its own devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

#include "k7r/app/dispatch.hpp"
#include "k7r/app/main.hpp"
#include "k7r/emulated_speaker.h"
#include "k7r/sha256.hpp"
#include "platform.hpp"
#include "speaker_claim_probe.hpp"
#include "support.hpp"

namespace k7r {
namespace {

using shell::testing::ReplyProbe;

// Looks the interface up by symbol name at run time and gives null when there is no such entry.
// SetUp turns null into a skip, so the tests below use the pointer without checking it.
const k7r_emu_interface* emulator() {
  using Get = const k7r_emu_interface* (*)();
  auto get = reinterpret_cast<Get>(k7r::testing::emulated_speaker_entry(K7R_EMU_INTERFACE_SYMBOL));
  return get ? get() : nullptr;
}

// Copies the counts as they stand at the call. They run on from the last reset, over every command
// given since.
k7r_emu_counters counters() {
  k7r_emu_counters c{};
  emulator()->counters(&c);
  return c;
}

class EmulatedDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (emulator() == nullptr) GTEST_SKIP() << "run under the emulated speaker (ctest does)";
    emulator()->reset();
    app.states().manage(state);
    app.set_resource_dir(dir.path());
  }
  void TearDown() override {
    // The environment belongs to the whole process: a fault or delay left set would reach the next
    // test. plug does not touch the delay, so it has to be cleared here.
    for (auto key : {"K7R_EMU_DEVICES", "K7R_EMU_FAULT", "K7R_EMU_DELAY_MS"})
      k7r::testing::unset_env(key);
  }

  static void plug(const char* devices, const char* fault = "") {
    k7r::testing::set_env("K7R_EMU_DEVICES", devices);
    k7r::testing::set_env("K7R_EMU_FAULT", fault);
  }

  // Runs one command to its end and returns its reply. The wait is inside the capture so that what
  // the task prints lands in lines too, and it comes before the replies are counted so that a late
  // second one is seen. A command that never answers gives a failed result.
  ReplyProbe::Result command(const char* name, const app::DeviceOps& ops = app::DeviceOps::core()) {
    ReplyProbe probe;
    lines = test::stdout_lines([&] {
      app::dispatch_command(shell::testing::make_request(name, main, app, probe), ops);
      app.wait_for_tasks();
    });
    EXPECT_EQ(probe.results().size(), 1u);
    return probe.wait().value_or(ReplyProbe::Result{false, "no reply"});
  }

  shell::testing::TestApplication app;
  shell::testing::TestWindow& main = app.add_window("main");
  std::shared_ptr<app::UpdateState> state = std::make_shared<app::UpdateState>();
  test::ResourceDir dir;
  std::vector<std::string> lines;  // standard output of the last command
};

TEST_F(EmulatedDeviceTest, DetectListsOneNamePerSpeakerInFirmwareMode) {
  const nlohmann::json one = nlohmann::json::array({"VELM Audio K7R Speaker"});
  const nlohmann::json two =
      nlohmann::json::array({"VELM Audio K7R Speaker", "VELM Audio K7R Speaker"});
  struct Case {
    const char* devices;
    nlohmann::json expected;
  };
  // The speaker is 0416:3F00, the pair the claim test below looks up. Of the three near misses,
  // one matches in its first half only and two in their second half only, so a match on either
  // half alone would show up here.
  const Case cases[] = {
      {"none", nlohmann::json::array()},
      {"keyboard;mouse", nlohmann::json::array()},
      {"0416:1234;1234:3F00;0417:3F00", nlohmann::json::array()},  // one identifier off
      {"speaker", one},
      {"keyboard;speaker;mouse", one},
      {"speaker=@null", one},  // no product string
      {"speaker=", one},       // empty product string
      {"speaker;keyboard;speaker", two},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.devices);
    plug(c.devices);
    const auto reply = command("detect");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
  }
  // No reset happens between the cases, so this one sum covers all eight. Failed opens are added
  // so that a mere attempt counts as well.
  EXPECT_EQ(counters().opens + counters().failed_opens, 0u) << "detect opened a device";
}

TEST_F(EmulatedDeviceTest, DetectAnswersNoDeviceFoundWhenTheListingFails) {
  // A listing that fails must stay distinct from one that finds nothing: "none" above is answered
  // with success and an empty array, these faults with an error.
  for (const char* fault : {"init", "enumerate"}) {
    SCOPED_TRACE(fault);
    plug("speaker", fault);
    const auto reply = command("detect");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "No device found");
  }
}

TEST_F(EmulatedDeviceTest, UpdateWritesTheInstalledImageIntoTheSpeaker) {
  const auto image = test::sample_image(3000);
  dir.write_firmware(image);
  plug("keyboard;speaker");

  const auto reply = command("update");

  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(emulator()->violated(), 0);
  EXPECT_EQ(emulator()->image_complete(), 1);
  // The size is asked for first so that the buffer can hold the whole image. Comparing the vectors
  // then checks the length as well as the bytes.
  std::vector<std::uint8_t> received(emulator()->image_size());
  emulator()->image(received.data(), received.size());
  EXPECT_EQ(received, image);
  EXPECT_EQ(counters().closes, 1u);
  EXPECT_FALSE(state->in_progress.load());
  EXPECT_TRUE(app.registered_shortcuts().empty());
}

// A released image carries its digest beside it; only the image it names reaches the speaker.
// A release insists on the digest file; a development build writes an image without one.
TEST_F(EmulatedDeviceTest, UpdateWritesOnlyTheImageItsDigestNames) {
  const auto image = test::sample_image(3000);
  const std::string digest = sha256_hex(*sha256_of(image));
  const std::vector<std::uint8_t> truncated(image.begin(), image.end() - 1);
  auto flipped = image;
  flipped[1500] ^= 0x01;
  const auto other = test::sample_image(2999);
  const std::string refused = "Firmware image refused: ";
  const std::string mismatch = refused + "the image's SHA-256 digest is ";
  const std::string malformed = refused + "the SHA-256 digest is not 64 hexadecimal digits";
  // The right digest but for its last hex digit: every one of its 32 bytes counts.
  std::string last_digit_changed = digest;
  // The text keeps its 64 hexadecimal digits and so gets past the format check; the refusal has to
  // come from the comparison.
  last_digit_changed.back() = digest.back() == '0' ? '1' : '0';
  const std::string dangling = "@dangling";
  // Its digest on the first line, then a megabyte that is never read.
  const std::string long_file = digest + "  K7R_MCU+DSP_V1_7_RC4.bin\n" + std::string(1 << 20, 'x');
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>& installed;
    std::optional<std::string> digest_file;  // nullopt: none beside the image
    std::string line;                        // the line that refuses it; empty: written
    // Only the first case sets this: without a digest file a development build writes the image,
    // while a release refuses it.
    std::optional<std::string> release_line = std::nullopt;  // a release's, where it differs
  };
  const Case cases[] = {
      {"no digest", image, std::nullopt, "", refused + "its digest file is missing"},
      {"its digest", image, digest + "  K7R_MCU+DSP_V1_7_RC4.bin\n", ""},
      {"its digest, then more than is read", image, long_file, ""},
      {"truncated", truncated, digest, mismatch},
      {"one bit flipped", flipped, digest, mismatch},
      {"replaced", other, digest, mismatch},
      {"another image's digest", image, sha256_hex(*sha256_of(other)), mismatch},
      {"the right digest with its last hex digit changed", image, last_digit_changed, mismatch},
      {"empty digest", image, "", refused + "its digest file is empty"},
      {"malformed digest", image, digest.substr(1), malformed},
      {"not a digest", image, "sha256: " + digest, malformed},
      {"the digest on a second line", image, "\n" + digest, malformed},
      {"a link that leads nowhere", image, dangling, refused + "its digest file cannot be read: "},
  };
  plug("speaker");
  for (const auto rule : {DigestFile::Optional, DigestFile::Required}) {
    app::DeviceOps ops = app::DeviceOps::core();
    ops.installed_digest = rule;
    const bool release = rule == DigestFile::Required;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (release ? " (release)" : " (development)"));
      // Earlier cases may have written to the speaker; without a reset their opens and listings
      // would break the zero check below.
      emulator()->reset();
      dir.write_firmware(c.installed);
      const auto digest_file = dir.firmware_path().string() + ".sha256";
      // Clears what the previous case left. A dangling link goes too, since remove takes away the
      // link itself and does not follow it.
      std::filesystem::remove(digest_file);
      if (c.digest_file == dangling) {
        std::error_code no_links;  // a system that cannot make links has no such case
        std::filesystem::create_symlink(dir.path() / "nowhere", digest_file, no_links);
        if (no_links) continue;
      } else if (c.digest_file) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the update reads it.
        std::ofstream(digest_file, std::ios::binary) << *c.digest_file;
      }

      const auto reply = command("update", ops);

      const std::string& line = release && c.release_line ? *c.release_line : c.line;
      if (line.empty()) {
        EXPECT_TRUE(reply.ok) << reply.value;
        EXPECT_EQ(emulator()->image_complete(), 1);
        continue;
      }
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.value, "Update process failed");
      ASSERT_EQ(lines.size(), 1u);
      // Only the start is compared, because some lines go on with text that varies, such as the
      // computed digest.
      EXPECT_TRUE(lines[0].starts_with(line)) << lines[0];
      // Listings are in the sum: the image has to be judged before the HID library is asked for
      // devices.
      EXPECT_EQ(counters().opens + counters().failed_opens + counters().enumerations, 0u)
          << "the speaker was looked for";
      EXPECT_FALSE(state->in_progress.load());
    }
  }
}

TEST_F(EmulatedDeviceTest, UpdateOfASpeakerAnotherProgramIsWritingIsRefusedUntouched) {
  dir.write_firmware(test::sample_image(500));
  plug("speaker");
  {
    // Claims the path that the update will find. The claim lasts as long as this object, so the
    // inner block decides when the speaker becomes free.
    const testing::ClaimHeldElsewhere other(core::device_paths(0x0416, 0x3F00)->at(0));
    ASSERT_TRUE(other.taken());
    const auto reply = command("update");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Update process failed");
    EXPECT_EQ(lines, std::vector<std::string>{
                         "Update refused: the speaker is being updated by another program"});
    EXPECT_EQ(counters().opens + counters().failed_opens + counters().writes, 0u);
    EXPECT_FALSE(state->in_progress.load());
    EXPECT_TRUE(app.registered_shortcuts().empty());
  }
  EXPECT_TRUE(command("update").ok) << "the claim ended with the other program";
  EXPECT_EQ(emulator()->image_complete(), 1);
}

TEST_F(EmulatedDeviceTest, UpdateFailsWithoutASpeakerOrOnABrokenLink) {
  dir.write_firmware(test::sample_image(500));
  // The first two cases find no speaker, the third cannot open it, and the last fails during the
  // transfer. Each has to clear the flag, or the main window would refuse to close afterwards.
  for (const auto& [devices, fault] :
       {std::pair{"none", ""}, std::pair{"keyboard", ""}, std::pair{"speaker", "open"},
        std::pair{"speaker", "checksum@3"}}) {
    SCOPED_TRACE(std::string(devices) + " " + fault);
    plug(devices, fault);
    const auto reply = command("update");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Update process failed");
    EXPECT_FALSE(state->in_progress.load());
    EXPECT_TRUE(app.registered_shortcuts().empty());
  }
}

TEST_F(EmulatedDeviceTest, MissingOrEmptyFirmwareNeverReachesTheHidLibrary) {
  plug("speaker");
  EXPECT_EQ(command("update").value, "No firmware file found");
  dir.write_firmware({});
  EXPECT_EQ(command("update").value, "No firmware file found");

  const auto c = counters();
  // Covers both commands, the one without a file and the one with an empty file. Inits are counted
  // too, so the firmware has to be checked before the library is even started.
  EXPECT_EQ(c.inits + c.enumerations + c.opens + c.failed_opens, 0u);
}

TEST_F(EmulatedDeviceTest, MainWindowStaysOpenWhileTheSpeakerIsWritten) {
  dir.write_firmware(test::sample_image(2000));
  plug("speaker");
  k7r::testing::set_env("K7R_EMU_DELAY_MS", "10");  // about 40 packets: long enough to ask twice

  ReplyProbe probe;
  test::stdout_lines([&] {
    // Returns while the update still runs in a task; the loop then waits for the first write, so
    // that both requests below meet a running update.
    app::dispatch_command(shell::testing::make_request("update", main, app, probe));
    while (counters().writes == 0) std::this_thread::yield();

    shell::WindowEvent close(shell::WindowEventKind::CloseRequested);
    app::on_window_event(app, main, close);
    shell::RunEvent exit(shell::RunEventKind::ExitRequested);
    app::on_run_event(app, exit);
    EXPECT_TRUE(close.refused());
    EXPECT_TRUE(exit.refused());

    app.wait_for_tasks();
  });
  ASSERT_TRUE(probe.wait().has_value());
  EXPECT_TRUE(probe.wait()->ok);

  shell::WindowEvent close(shell::WindowEventKind::CloseRequested);
  app::on_window_event(app, main, close);
  EXPECT_FALSE(close.refused());
}

}  // namespace
}  // namespace k7r
