// A speaker unplugged and plugged in again between its claim and its opening: the node the
// update claimed is gone and a new one bears its name, which another updater may hold. The
// update writes nothing, says so, and leaves nothing claimed.
//
// This program's own hid_open_path comes first in the process (an executable's symbols do), so
// the core's open reaches it; it can replace the node first, then hands the open to the
// emulated speaker's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hidapi.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "emulated_speaker.hpp"
#include "k7r/core/updater.hpp"
#include "speaker_claim_probe.hpp"

namespace {

// Runs inside hid_open_path, before the device is opened; nothing outside the test sets it.
std::function<void(const char* path)> at_open;

}  // namespace

extern "C" hid_device* hid_open_path(const char* path) {
  if (at_open) at_open(path);
  using Open = hid_device* (*)(const char*);
  static const auto emulated = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "hid_open_path"));
  return emulated != nullptr ? emulated(path) : nullptr;
}

namespace k7r::core {
namespace {

namespace fs = std::filesystem;

class SpeakerReplugTest : public testing::EmulatedSpeakerTest {
 protected:
  void SetUp() override {
    EmulatedSpeakerTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "k7r-replug-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    nodes_ = pattern;
    testing::set_env("K7R_EMU_NODES", nodes_.c_str());
  }
  void TearDown() override {
    at_open = nullptr;
    testing::unset_env("K7R_EMU_NODES");
    fs::remove_all(nodes_);
    EmulatedSpeakerTest::TearDown();
  }

  fs::path nodes_;
};

TEST_F(SpeakerReplugTest, ANodeMadeAnewBetweenClaimAndOpenIsNotWritten) {
  const fs::path node = nodes_ / "hidraw0";
  at_open = [&](const char*) {
    at_open = nullptr;
    fs::remove(node);
    std::ofstream(node).put('\0');
  };
  ::testing::internal::CaptureStdout();
  auto result = update_firmware(0x0416, 0x3F00, std::vector<std::uint8_t>(200, 0x5A));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "HID error: the speaker was unplugged and plugged in again while it was being "
            "opened; try again");
  EXPECT_EQ(counters().writes, 0u);
  EXPECT_EQ(counters().opens, counters().closes);
  EXPECT_TRUE(testing::ClaimHeldElsewhere(node.string()).taken())
      << "the claim outlived the update";

  // Left alone, the same node is written whole.
  ::testing::internal::CaptureStdout();
  result = update_firmware(0x0416, 0x3F00, std::vector<std::uint8_t>(200, 0x5A));
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(result) << result.error().display();
}

}  // namespace
}  // namespace k7r::core
