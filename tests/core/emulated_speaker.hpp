// Access to the preloaded emulated speaker from a test, and per-case configuration.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "k7r/emulated_speaker.h"
#include "platform.hpp"

namespace k7r::testing {

inline const k7r_emu_interface* emulated_speaker() {
  using Get = const k7r_emu_interface* (*)();
  auto get = reinterpret_cast<Get>(emulated_speaker_entry(K7R_EMU_INTERFACE_SYMBOL));
  return get ? get() : nullptr;
}

// Sets the speaker's configuration for one test and forgets what earlier tests did.
class EmulatedSpeakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emu_ = emulated_speaker();
    ASSERT_NE(emu_, nullptr) << "run this test with the emulated speaker loaded";
    configure("speaker", "");
    emu_->reset();
  }
  void TearDown() override {
    unset_env("K7R_EMU_DEVICES");
    unset_env("K7R_EMU_FAULT");
  }

  static void configure(const std::string& devices, const std::string& faults) {
    set_env("K7R_EMU_DEVICES", devices.c_str());
    set_env("K7R_EMU_FAULT", faults.c_str());
  }

  k7r_emu_counters counters() const {
    k7r_emu_counters c{};
    emu_->counters(&c);
    return c;
  }
  std::vector<std::uint8_t> received_image() const {
    std::vector<std::uint8_t> image(emu_->image_size());
    image.resize(emu_->image(image.data(), image.size()));
    return image;
  }
  std::string violation() const {
    char text[512] = {};
    emu_->violation(text, sizeof text);
    return text;
  }
  // The distinct time-outs the host's reads asked for, in the order first asked.
  std::vector<int> read_timeouts() const {
    std::vector<int> timeouts(emu_->read_timeouts(nullptr, 0));
    timeouts.resize(
        std::min(timeouts.size(), emu_->read_timeouts(timeouts.data(), timeouts.size())));
    return timeouts;
  }

  const k7r_emu_interface* emu_ = nullptr;
};

}  // namespace k7r::testing
