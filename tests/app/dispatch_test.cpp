// The command dispatcher: exact names, one reply per request, and each command's JSON form.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <thread>

#include "k7r/app/app_error.hpp"
#include "k7r/app/commands.hpp"
#include "k7r/app/dispatch.hpp"
#include "support.hpp"

namespace k7r {
namespace {

using shell::testing::ReplyProbe;

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    app.states().manage(std::make_shared<app::UpdateState>());
    ops.list_devices = [this] { return listing; };
    ops.update_firmware = [this](std::uint16_t, std::uint16_t, std::span<const std::uint8_t>) {
      gate.arrive();
      return core::UpdaterResult<void>();
    };
  }

  // Dispatches one request and returns everything it answered before returning.
  std::vector<ReplyProbe::Result> dispatch(std::string name,
                                           nlohmann::json args = nlohmann::json::object()) {
    ReplyProbe probe;
    test::stdout_lines([&] {
      app::dispatch_command(
          shell::testing::make_request(std::move(name), main, app, probe, std::move(args)), ops);
    });
    return probe.results();
  }

  shell::testing::TestApplication app;
  shell::testing::TestWindow& main = app.add_window("main");
  app::DeviceOps ops;
  core::UpdaterResult<std::vector<core::DeviceSummary>> listing;
  test::Gate gate;
};

TEST_F(DispatchTest, UnknownNamesAreRefusedWithTheNameAsReceived) {
  using namespace std::string_literals;
  for (const std::string& name :
       {"Detect"s, "detect "s, " detect"s, "DETECT"s, ""s, "get-version"s, "update\n"s,
        "d\xC3\xA9tect"s, "detect\0x"s, "closeSplashscreen"s}) {
    SCOPED_TRACE(name);
    const auto results = dispatch(name);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].value, "command " + name + " not found");
  }
  EXPECT_TRUE(app.shortcut_calls().empty());
}

// The dispatcher runs what the table says: each name reaches its command (none is refused as
// unknown), and a synchronous command has answered when the dispatcher returns, the update only
// from its worker.
TEST_F(DispatchTest, EachCommandOfTheTableIsRunAsItsEntrySays) {
  test::ResourceDir dir;
  dir.write_firmware(test::sample_image(10));
  app.set_resource_dir(dir.path());
  app.add_window("splashscreen", {}, true);
  listing = std::vector<core::DeviceSummary>{};
  ASSERT_FALSE(app::commands().empty());
  for (const app::Command& command : app::commands()) {
    const std::string name(command.name);
    SCOPED_TRACE(name);
    test::Gate held;
    ops.update_firmware = [&held](std::uint16_t, std::uint16_t, std::span<const std::uint8_t>) {
      held.arrive();
      return core::UpdaterResult<void>();
    };
    ReplyProbe probe;
    test::stdout_lines([&] {
      app::dispatch_command(shell::testing::make_request(name, main, app, probe), ops);
      EXPECT_EQ(probe.results().size(), command.synchronous ? 1u : 0u);
      held.open();
      app.wait_for_tasks();
    });
    ASSERT_EQ(probe.results().size(), 1u);
    EXPECT_TRUE(probe.results()[0].ok) << probe.results()[0].value;
  }
  EXPECT_EQ(app::find_command("Detect"), nullptr);
}

TEST_F(DispatchTest, GetVersionAnswersTheFixedVersionTextAndIgnoresArguments) {
  for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"verbose", true}}}) {
    const auto results = dispatch("get_version", args);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].ok);
    EXPECT_EQ(results[0].value, "1.0.0 (13308438327.26)");
  }
  EXPECT_EQ(app::get_version(), "1.0.0 (13308438327.26)");
}

TEST_F(DispatchTest, DetectAnswersAnArrayOrTheNoDeviceText) {
  listing = std::vector<core::DeviceSummary>{{"K7R ISP", 0x0416, 0x3F00},
                                             {"USB Keyboard", 0x1A2B, 0x0001}};
  auto results = dispatch("detect", {{"ignored", 1}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].value, nlohmann::json::array({"VELM Audio K7R Speaker"}));

  listing = std::vector<core::DeviceSummary>{};
  results = dispatch("detect");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].value, nlohmann::json::array());

  listing = unexpected(core::UpdaterError::hid("hid_init failed"));
  results = dispatch("detect");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].value, "No device found");

  // Nothing escapes into the backend's event loop; the page still gets its one answer.
  ops.list_devices = []() -> core::UpdaterResult<std::vector<core::DeviceSummary>> {
    throw std::bad_alloc();
  };
  results = dispatch("detect");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].value, "std::bad_alloc");
}

TEST_F(DispatchTest, UpdateReturnsBeforeTheUpdateAndRepliesFromTheWorker) {
  test::ResourceDir dir;
  dir.write_firmware(test::sample_image(10));
  app.set_resource_dir(dir.path());

  ReplyProbe probe;
  test::stdout_lines([&] {
    app::dispatch_command(shell::testing::make_request("update", main, app, probe), ops);
    // The dispatcher has returned; the update is held in the fake speaker write.
    gate.wait_until_arrived();
    EXPECT_TRUE(probe.results().empty());
    gate.open();
    app.wait_for_tasks();
  });
  ASSERT_EQ(probe.results().size(), 1u);
  EXPECT_TRUE(probe.results()[0].ok);
  EXPECT_EQ(probe.results()[0].value, nullptr);
  // Sleep and the end of the session were held off by the dispatcher, with the slot, before a
  // worker took the task: a session-end query in between is refused. Once, and given back.
  EXPECT_EQ(app.session_inhibit_threads(), std::vector{std::this_thread::get_id()});
  EXPECT_EQ(app.session_inhibitors_held(), 0);
}

TEST_F(DispatchTest, WindowCommandsAnswerNullOrTheErrorText) {
  auto& splash = app.add_window("splashscreen", {}, true);
  auto results = dispatch("close_splashscreen");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].value, nullptr);

  splash.fail_queue_close("the event loop has ended");
  results = dispatch("close_splashscreen");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].value, "the event loop has ended");

  results = dispatch("on_device_pixel_ratio_changed");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].value, nullptr);

  app.fail_text_scale("the settings schema is not installed");
  results = dispatch("on_device_pixel_ratio_changed");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(results[0].value, "Window resize failed: the settings schema is not installed");
}

TEST(AppErrorTest, DisplayDebugAndCause) {
  struct Case {
    app::AppError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {app::AppError::no_device_found(), "No device found", "NoDeviceFound"},
      {app::AppError::no_firmware_found(), "No firmware file found", "NoFirmwareFound"},
      {app::AppError::update_failed(core::UpdaterError::protocol("[SYNC_PACKNO] no answer")),
       "Update process failed", R"(UpdateFailed(ProtocolError("[SYNC_PACKNO] no answer")))"},
      {app::AppError::window_resize_failed("size \"refused\"\n"),
       "Window resize failed: size \"refused\"\n", R"(WindowResizeFailed("size \"refused\"\n"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
  const auto failed = app::AppError::update_failed(core::UpdaterError::checksum("mismatch"));
  ASSERT_NE(failed.cause(), nullptr);
  EXPECT_EQ(failed.cause()->display(), "K7R Checksum error: mismatch");
  EXPECT_EQ(app::AppError::window_resize_failed("x").cause(), nullptr);
}

}  // namespace
}  // namespace k7r
