// One writer per speaker: an update claims the speaker before it opens it, a second update of
// the same speaker is refused before anything reaches it, and the claim ends with its holder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emulated_speaker.hpp"
#include "hid_link.hpp"
#include "k7r/core/updater.hpp"
#include "speaker_claim.hpp"
#include "speaker_claim_probe.hpp"

namespace k7r::core {
namespace {

constexpr std::uint16_t VID = 0x0416;
constexpr std::uint16_t PID = 0x3F00;

using testing::ClaimHeldElsewhere;

std::vector<std::uint8_t> filled_image(std::size_t len) {
  return std::vector<std::uint8_t>(len, std::uint8_t{0x5A});
}

class SpeakerClaimTest : public testing::EmulatedSpeakerTest {
 protected:
  static std::vector<std::string> speaker_paths() {
    auto paths = device_paths(VID, PID);
    return paths ? *paths : std::vector<std::string>();
  }
};

TEST_F(SpeakerClaimTest, AnUpdateOfAClaimedSpeakerIsRefusedBeforeItReachesTheSpeaker) {
  const auto paths = speaker_paths();
  ASSERT_EQ(paths.size(), 1u);
  {
    const ClaimHeldElsewhere other(paths[0]);
    ASSERT_TRUE(other.taken());
    ::testing::internal::CaptureStdout();
    auto refused = update_firmware(VID, PID, filled_image(100));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "IO error: the speaker is being updated by another program");
    EXPECT_EQ(refused.error().io_kind(), IoErrorKind::Busy);
    EXPECT_EQ(counters().opens + counters().failed_opens, 0u) << "the speaker was opened";
    EXPECT_EQ(counters().writes, 0u);
  }
  ::testing::internal::CaptureStdout();
  auto written = update_firmware(VID, PID, filled_image(100));
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(emu_->image_complete(), 1);
}

// Two updaters with two speakers write one each: an update takes the first speaker that nobody
// holds, and is refused only when every speaker is held.
TEST_F(SpeakerClaimTest, AnUpdateTakesTheFirstSpeakerNobodyHolds) {
  configure("keyboard;speaker;speaker", "");
  const auto paths = speaker_paths();
  ASSERT_EQ(paths.size(), 2u);
  {
    const ClaimHeldElsewhere first(paths[0]);
    ::testing::internal::CaptureStdout();
    auto written = update_firmware(VID, PID, filled_image(100));
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(emu_->image_complete(), 1);
    EXPECT_EQ(emu_->violated(), 0) << violation();
  }
  emu_->reset();
  const ClaimHeldElsewhere first(paths[0]);
  const ClaimHeldElsewhere second(paths[1]);
  auto refused = update_firmware(VID, PID, filled_image(100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().io_kind(), IoErrorKind::Busy);
  EXPECT_EQ(counters().opens + counters().failed_opens, 0u);
}

TEST_F(SpeakerClaimTest, EachSpeakerHasItsOwnClaimWhichEndsWithItsHolder) {
  configure("speaker;speaker", "");
  // `x:a` and `x?a` differ only in bytes a file name cannot hold as they are.
  const std::vector<std::string> paths = {"k7r-emu:hidraw0", "k7r-emu:hidraw1", "x:a", "x?a",
                                          "\\\\?\\hid#vid_0416&pid_3f00#0"};
  std::vector<SpeakerClaim> held;
  for (const auto& path : paths) {
    auto claim = SpeakerClaim::take(path);
    ASSERT_TRUE(claim) << path << ": " << claim.error().display();
    held.push_back(std::move(*claim));
  }
  for (const auto& path : paths) EXPECT_FALSE(ClaimHeldElsewhere(path).taken()) << path;
  held.clear();
  for (const auto& path : paths) EXPECT_TRUE(ClaimHeldElsewhere(path).taken()) << path;
}

}  // namespace
}  // namespace k7r::core
