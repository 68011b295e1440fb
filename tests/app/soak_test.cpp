// Many updates in one process, through the update command on the emulated speaker, with a
// fault in a third of them: nothing may be left behind by one update for the next, whether
// it succeeded or failed. The faults are drawn from a seed that is printed and can be given
// back in K7R_SOAK_SEED to replay a run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "k7r/app/dispatch.hpp"
#include "k7r/emulated_speaker.h"
#include "support.hpp"

namespace k7r {
namespace {

using shell::testing::ReplyProbe;

constexpr int UPDATES = 200;
constexpr std::size_t IMAGE_LEN = 1500;  // 1 + 27 exchanges
constexpr unsigned EXCHANGES = 1 + 1 + (IMAGE_LEN - 48 + 55) / 56;

const k7r_emu_interface* emulator() {
  using Get = const k7r_emu_interface* (*)();
  auto get = reinterpret_cast<Get>(dlsym(RTLD_DEFAULT, K7R_EMU_INTERFACE_SYMBOL));
  return get ? get() : nullptr;
}

std::size_t entries(const char* dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir),
                                                std::filesystem::directory_iterator()));
}

// A fault that fires in an update of IMAGE_LEN bytes and makes it fail.
std::string draw_fault(std::mt19937& random) {
  const auto exchange = std::to_string(random() % EXCHANGES);
  switch (random() % 8) {
    case 0:
      return "open";
    case 1:
      return "write@" + exchange;
    case 2:
      return "read@" + exchange;
    case 3:
      return "timeout@" + exchange;
    case 4:
      return "short@" + exchange + ":" + std::to_string(random() % 8);  // under 8 bytes
    case 5:
      return "checksum@" + exchange;
    case 6:
      return "packno@" + exchange;
    default:
      return "checksum@" + exchange + ",packno@" + exchange;
  }
}

TEST(Soak, TwoHundredUpdatesLeaveNothingBehind) {
  if (emulator() == nullptr) GTEST_SKIP() << "run under the emulated speaker (ctest does)";
  const char* given = std::getenv("K7R_SOAK_SEED");
  const unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                                         : std::random_device()();
  std::printf("soak seed: %u (K7R_SOAK_SEED=%u replays it)\n", seed, seed);
  std::fflush(stdout);
  std::mt19937 random(seed);

  std::vector<bool> faulty(UPDATES, false);
  std::fill_n(faulty.begin(), UPDATES / 3, true);
  std::shuffle(faulty.begin(), faulty.end(), random);

  shell::testing::TestApplication app;
  auto& main = app.add_window("main");
  auto state = std::make_shared<app::UpdateState>();
  app.states().manage(state);
  test::ResourceDir dir;
  const auto image = test::sample_image(IMAGE_LEN);
  dir.write_firmware(image);
  app.set_resource_dir(dir.path());
  setenv("K7R_EMU_DEVICES", "speaker", 1);

  // A sanitizer runtime may start a thread of its own with the process's first one
  // (ThreadSanitizer does): start one before counting.
  std::thread([] {}).join();
  const std::size_t fds = entries("/proc/self/fd");
  const std::size_t threads = entries("/proc/self/task");

  for (int i = 0; i < UPDATES; ++i) {
    const std::string fault = faulty[i] ? draw_fault(random) : "";
    SCOPED_TRACE("update " + std::to_string(i) + ", fault \"" + fault + "\", seed " +
                 std::to_string(seed));
    setenv("K7R_EMU_FAULT", fault.c_str(), 1);
    emulator()->reset();

    ReplyProbe probe;
    test::stdout_lines([&] {
      app::dispatch_command(shell::testing::make_request("update", main, app, probe));
      app.wait_for_tasks();
    });

    const auto replies = probe.results();
    ASSERT_EQ(replies.size(), 1u);
    if (faulty[i]) {
      EXPECT_FALSE(replies[0].ok);
      EXPECT_EQ(replies[0].value, "Update process failed");
    } else {
      EXPECT_TRUE(replies[0].ok) << replies[0].value.dump();
      EXPECT_EQ(emulator()->image_complete(), 1);
      std::vector<std::uint8_t> received(emulator()->image_size());
      emulator()->image(received.data(), received.size());
      EXPECT_EQ(received, image);
    }
    k7r_emu_counters c{};
    emulator()->counters(&c);
    EXPECT_EQ(c.closes, c.opens) << "the speaker was left open";
    EXPECT_EQ(emulator()->violated(), 0);
    EXPECT_FALSE(state->in_progress.load());
    EXPECT_TRUE(app.registered_shortcuts().empty());
    ASSERT_EQ(entries("/proc/self/fd"), fds);
    ASSERT_EQ(entries("/proc/self/task"), threads);
    if (HasFailure()) break;  // one update's trace is enough to go on
  }
  unsetenv("K7R_EMU_FAULT");
  unsetenv("K7R_EMU_DEVICES");
}

}  // namespace
}  // namespace k7r
