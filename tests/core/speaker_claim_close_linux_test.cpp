// The claim outlives the open device: it is released only once the speaker has been closed, on
// success and on failure, so a second updater never opens a speaker the first still has open.
//
// This program's own hid_close comes first in the process (an executable's symbols do), so the
// core's close reaches it; it looks at the claim, then hands the close to the emulated speaker's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <hidapi.h>

#include <functional>
#include <string>
#include <vector>

#include "emulated_speaker.hpp"
#include "hid_link.hpp"
#include "k7r/core/updater.hpp"
#include "speaker_claim_probe.hpp"

namespace {

// Runs inside hid_close, before the device is closed; nothing outside the test that sets it.
std::function<void()> at_close;

}  // namespace

extern "C" void hid_close(hid_device* device) {
  if (at_close) at_close();
  using Close = void (*)(hid_device*);
  static const auto emulated = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "hid_close"));
  if (emulated != nullptr) emulated(device);
}

namespace k7r::core {
namespace {

class SpeakerClaimUntilClose : public testing::EmulatedSpeakerTest {
 protected:
  void TearDown() override {
    at_close = nullptr;
    EmulatedSpeakerTest::TearDown();
  }
};

TEST_F(SpeakerClaimUntilClose, TheSpeakerStaysClaimedUntilItHasBeenClosed) {
  for (const char* faults : {"", "checksum@2", "write@1"}) {
    SCOPED_TRACE(faults);
    configure("speaker", faults);
    emu_->reset();
    const auto paths = device_paths(0x0416, 0x3F00);
    ASSERT_TRUE(paths.has_value() && paths.value().size() == 1u);
    const std::string path = paths.value().front();
    std::vector<bool> claimable_while_closing;
    at_close = [&] {
      claimable_while_closing.push_back(testing::ClaimHeldElsewhere(path).taken());
    };
    ::testing::internal::CaptureStdout();
    auto result = update_firmware(0x0416, 0x3F00, std::vector<std::uint8_t>(200, 0x5A));
    ::testing::internal::GetCapturedStdout();
    at_close = nullptr;
    EXPECT_EQ(result.has_value(), faults[0] == '\0');
    EXPECT_EQ(claimable_while_closing, std::vector<bool>{false})
        << "the claim was released before the speaker was closed";
    EXPECT_TRUE(testing::ClaimHeldElsewhere(path).taken()) << "the claim outlived the update";
    EXPECT_EQ(counters().closes, 1u);
  }
}

}  // namespace
}  // namespace k7r::core
