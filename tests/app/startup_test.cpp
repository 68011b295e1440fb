// Start-up: what the program hands to the platform backend.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "k7r/app/device.hpp"
#include "k7r/app/main.hpp"
#include "k7r_fixture_bundle.hpp"
#include "platform.hpp"
#include "support.hpp"

namespace k7r {
namespace {

TEST(ConfigurationTest, PackageInformation) {
  const auto package = app::package_info();
  EXPECT_EQ(package.product_name, "K7R Updater");
  EXPECT_EQ(package.description, "K7R Updater");
  EXPECT_EQ(package.version, "1.0.0");
  EXPECT_EQ(package.author, "VELM Audio");
  EXPECT_EQ(package.identifier, "com.velmaudio.k7r-updater");
}

TEST(ConfigurationTest, MainWindowThenSplashWindow) {
  const auto windows = app::window_table();
  ASSERT_EQ(windows.size(), 2u);

  const auto& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  // The optional tells a title that was given from none at all: this window has one set, the
  // splash window has none.
  EXPECT_EQ(main.title, std::optional<std::string>(""));
  EXPECT_EQ(main.size.width, 800);
  EXPECT_EQ(main.size.height, 500);
  EXPECT_FALSE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_TRUE(main.decorations);
  EXPECT_FALSE(main.resizable);
  EXPECT_FALSE(main.maximizable);
  EXPECT_TRUE(main.minimizable);
  EXPECT_TRUE(main.closable);
  EXPECT_TRUE(main.focus);

  const auto& splash = windows[1];
  EXPECT_EQ(splash.label, "splashscreen");
  EXPECT_EQ(splash.page, "splashscreen.html");
  EXPECT_EQ(splash.title, std::nullopt);
  EXPECT_EQ(splash.size.width, 400);
  EXPECT_EQ(splash.size.height, 200);
  EXPECT_TRUE(splash.center);
  EXPECT_TRUE(splash.visible);
  EXPECT_FALSE(splash.decorations);
  EXPECT_FALSE(splash.resizable);
  EXPECT_TRUE(splash.maximizable);
  EXPECT_TRUE(splash.minimizable);
  EXPECT_TRUE(splash.closable);
  EXPECT_TRUE(splash.focus);
}

TEST(ConfigurationTest, LinkPatternAdmitsOnlyMailTelephoneAndWebAddresses) {
  const std::regex pattern(std::string(app::LINK_PATTERN));
  for (auto address : {"https://velmaudio.com/k7r/manual", "http://example.org", "mailto:info@x.y",
                       "tel:0123456"}) {
    EXPECT_TRUE(std::regex_search(address, pattern)) << address;
  }
  for (auto address : {"file:///etc/passwd", "javascript:alert(1)", "https://", "https:///x",
                       "ftp://example.org", " https://example.org", "app://index.html"}) {
    EXPECT_FALSE(std::regex_search(address, pattern)) << address;
  }
}

TEST(ConfigurationTest, WindowIconIs256SquareRgba) {
  const auto icon = app::window_icon();
  EXPECT_EQ(icon.width, 256);
  EXPECT_EQ(icon.height, 256);
  // Has to stop the test when it fails, as the lines below index into the buffer. Each pixel takes
  // four bytes with alpha last, so index 3 is the alpha of the first pixel and (128 * 256 + 128) *
  // 4 + 3 = 131587 that of row 128, column 128.
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  EXPECT_EQ(icon.rgba[3], 0) << "corners are transparent";
  EXPECT_EQ(icon.rgba[(128 * 256 + 128) * 4 + 3], 255) << "the middle is opaque";
}

class AutomationTest : public ::testing::Test {
 protected:
  // Runs after a failed test as well, so the permission does not carry over to the next one.
  ~AutomationTest() override { k7r::testing::unset_env("K7R_ALLOW_AUTOMATION"); }

  // Builds an argument vector as main gets it: the null pointer at the end is not counted, so two
  // arguments make a count of 2 and three pointers. The pointers refer into args, which lives
  // until the call returns.
  static bool requested(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return app::automation_requested(static_cast<int>(args.size()), argv.data());
  }
};

TEST_F(AutomationTest, NeedsBothTheFlagAndTheEnvironment) {
  k7r::testing::unset_env("K7R_ALLOW_AUTOMATION");
  EXPECT_FALSE(requested({"k7r-updater"}));
  EXPECT_FALSE(requested({"k7r-updater", "--automation"}));
  // The variable being present is not enough; of the two values tried here only "1" lets the flag
  // through.
  k7r::testing::set_env("K7R_ALLOW_AUTOMATION", "0");
  EXPECT_FALSE(requested({"k7r-updater", "--automation"}));
  k7r::testing::set_env("K7R_ALLOW_AUTOMATION", "1");
  EXPECT_FALSE(requested({"k7r-updater"}));
  // The flag has to match whole, so a value attached to it is not accepted. Its place among the
  // arguments does not matter, as the last case shows.
  EXPECT_FALSE(requested({"k7r-updater", "--automation=1"}));
  EXPECT_TRUE(requested({"k7r-updater", "--automation"}));
  EXPECT_TRUE(requested({"k7r-updater", "--sync", "--automation"}));
}

// The backend receives the configuration, hooks that reach the application's code, and an
// idle UpdateState; its exit status is the program's.
TEST(LaunchTest, HandsEverythingToTheBackendAndReturnsItsStatus) {
  k7r::testing::unset_env("K7R_ALLOW_AUTOMATION");
  char name[] = "k7r-updater";
  char* argv[] = {name, nullptr};
  // If launch never called the backend, the checks inside it would be skipped without a failure,
  // so the call itself is recorded.
  bool ran = false;

  const int status = app::launch(
      1, argv, test::fixture_bundle(),
      [&](shell::Config config, shell::Hooks hooks, shell::StateRegistry states) {
        ran = true;
        EXPECT_EQ(config.package.product_name, "K7R Updater");
        EXPECT_EQ(config.windows.size(), 2u);
        EXPECT_EQ(config.link_pattern, app::LINK_PATTERN);
        EXPECT_FALSE(config.automation);
        EXPECT_EQ(config.icon.width, 256);
        EXPECT_EQ(config.assets("/").content_type, "text/html");

        // Play the backend: a test application with the registered state.
        shell::testing::TestApplication app;
        app.states() = states;
        auto* state = app.state<app::UpdateState>();
        EXPECT_NE(state, nullptr);
        // ASSERT macros return without a value and cannot be used in a function that returns int,
        // hence the plain check before state is dereferenced.
        if (state == nullptr) return 1;
        EXPECT_FALSE(state->in_progress.load());

        auto& main = app.add_window("main", {800, 500});
        app.add_window("splashscreen", {400, 200}, true);
        const auto lines = test::stdout_lines([&] { EXPECT_TRUE(hooks.setup(app)); });
        EXPECT_EQ(lines,
                  std::vector<std::string>{"Setting window size to 800x500 with scale factor 1"});

        shell::testing::ReplyProbe probe;
        hooks.command(shell::testing::make_request("get_version", main, app, probe));
        // Read without waiting: this command has to answer before the hook returns.
        EXPECT_EQ(probe.results().at(0).value, "1.0.0 (13308438327.26)");

        shell::WindowEvent focus(shell::WindowEventKind::FocusGained);
        hooks.window_event(app, main, focus);
        EXPECT_EQ(app.registered_shortcuts().size(), 89u);

        // Marks an update as running by hand; the exit hook must find this same object through the
        // application.
        state->in_progress = true;
        shell::RunEvent exit(shell::RunEventKind::ExitRequested);
        hooks.run_event(app, exit);
        EXPECT_TRUE(exit.refused());
        // Differs from the 1 returned above, so the final check can tell which way the backend
        // ended.
        return 3;
      });

  EXPECT_TRUE(ran);
  EXPECT_EQ(status, 3);
}

}  // namespace
}  // namespace k7r
