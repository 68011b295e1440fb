// Main-window sizing from the text scale, the splash hand-over and the set-up hook.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "k7r/app/config.hpp"
#include "k7r/app/main.hpp"
#include "k7r/app/splash.hpp"
#include "support.hpp"

namespace k7r {
namespace {

using shell::LogicalSize;

struct SizeCase {
  double scale;
  int width;
  int height;
  // Null means the test takes the text from format_scale, as for 1e300, whose full form would be
  // 301 digits long.
  const char* scale_text;
};

// The expected sizes are written out rather than derived from BASE_WINDOW_SIZE, as a check of
// the base and the bounds too.
TEST(SetWindowSizeTest, SizeAndLineFollowTheTextScale) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  // Each side is scaled, rounded up and held between 800x500 and 1200x750, so 0.5 gives 400x250
  // and ends at the minimum, while 1.5 already reaches the maximum. At 1.1 only the width gains a
  // pixel, because 500 * 1.1 comes out as exactly 550 in a double. The scale just above 1 puts
  // both products a hair over, hence 801x501.
  const SizeCase cases[] = {
      {1.0, 800, 500, "1"},
      {1.1, 881, 550, "1.1"},  // 800 * 1.1 lies just above 880 and is rounded up
      {1.25, 1000, 625, "1.25"},
      {1.3, 1040, 650, "1.3"},
      {1.5, 1200, 750, "1.5"},
      {2.0, 1200, 750, "2"},
      {0.5, 800, 500, "0.5"},
      {1.0000000000000002, 801, 501, "1.0000000000000002"},
      {-3.0, 800, 500, "-3"},
      {std::nan(""), 800, 500, "nan"},  // not a number gives 0, then the minimum
      {1e300, 1200, 750, nullptr},      // saturates, then the maximum
      {INF, 1200, 750, "inf"},
      {-INF, 800, 500, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    shell::testing::TestApplication app;
    auto& main = app.add_window("main", {800, 500});
    app.set_text_scale(c.scale);

    const auto lines = test::stdout_lines([&] { EXPECT_TRUE(app::set_window_size(app, main)); });

    EXPECT_EQ(main.size().width, c.width);
    EXPECT_EQ(main.size().height, c.height);
    ASSERT_EQ(lines.size(), 1u);
    const std::string expected_scale = c.scale_text ? c.scale_text : app::format_scale(c.scale);
    EXPECT_EQ(lines[0], "Setting window size to " + std::to_string(c.width) + "x" +
                            std::to_string(c.height) + " with scale factor " + expected_scale);
  }
}

// The text must parse back to the same double and hold no exponent, however large or small the
// value; 5e-324 is the smallest positive double.
TEST(SetWindowSizeTest, ScaleIsWrittenAsTheShortestTextThatReadsBack) {
  for (double s : {1.0, 1.1, 1.25, 2.0, 0.1 + 0.2, 1e300, 5e-324, 123456789.0, 1.0 / 3}) {
    const std::string text = app::format_scale(s);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    // from_chars leaves its target alone when it cannot parse, so starting from 0, which is not
    // among the scales, turns a failed parse into a mismatch.
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(back, s) << text;
  }
  // The sum is the double next above 0.3, so "0.3" would read back as another number and 17 digits
  // are needed.
  EXPECT_EQ(app::format_scale(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(app::format_scale(123456789.0), "123456789");
  EXPECT_EQ(app::format_scale(1e21), "1000000000000000000000");
}

TEST(SetWindowSizeTest, UnreadableScaleFailsWithoutALineOrAChange) {
  shell::testing::TestApplication app;
  auto& main = app.add_window("main", {800, 500});
  app.fail_text_scale("the settings schema is not installed");

  const auto lines = test::stdout_lines([&] {
    const auto result = app::set_window_size(app, main);
    // Inside the lambda an ASSERT leaves only the lambda, so the checks after the capture still
    // run.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().variant(), app::AppError::Variant::WindowResizeFailed);
    EXPECT_EQ(result.error().display(),
              "Window resize failed: the settings schema is not installed");
  });
  EXPECT_TRUE(lines.empty());
  // The window began at 800x500, so its size alone could not show whether a resize was asked for;
  // the list of requests does.
  EXPECT_TRUE(main.size_requests().empty());
}

// The line is printed before the window is asked to resize, so a refusal still leaves it in the
// output.
TEST(SetWindowSizeTest, RefusedSizeFailsAfterTheLine) {
  shell::testing::TestApplication app;
  auto& main = app.add_window("main", {800, 500});
  app.set_text_scale(1.25);
  main.fail_set_size("the window is gone");

  const auto lines = test::stdout_lines([&] {
    const auto result = app::set_window_size(app, main);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Window resize failed: the window is gone");
  });
  EXPECT_EQ(lines,
            std::vector<std::string>{"Setting window size to 1000x625 with scale factor 1.25"});
}

// The handler is given only the application and sizes the window named "main"; the splash window
// is there to show that it gets no request. With no main window the result is a resize failure,
// not a silent success.
TEST(SetWindowSizeTest, PixelRatioChangeSizesTheMainWindowWhoeverAsks) {
  shell::testing::TestApplication app;
  auto& main = app.add_window("main", {800, 500});
  auto& splash = app.add_window("splashscreen", {400, 200});
  app.set_text_scale(1.25);

  test::stdout_lines([&] { EXPECT_TRUE(app::on_device_pixel_ratio_changed(app)); });
  EXPECT_EQ(main.size().width, 1000);
  EXPECT_EQ(main.size().height, 625);
  EXPECT_TRUE(splash.size_requests().empty());

  shell::testing::TestApplication without_main;
  const auto result = app::on_device_pixel_ratio_changed(without_main);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().variant(), app::AppError::Variant::WindowResizeFailed);
}

TEST(SetupHookTest, SizesTheMainWindowOrStopsStartUpWithTheError) {
  shell::testing::TestApplication app;
  auto& main = app.add_window("main", {800, 500});
  app.add_window("splashscreen", {400, 200}, true);
  app.set_text_scale(1.5);
  const auto lines = test::stdout_lines([&] { EXPECT_TRUE(app::setup(app)); });
  EXPECT_EQ(lines,
            std::vector<std::string>{"Setting window size to 1200x750 with scale factor 1.5"});
  EXPECT_EQ(main.size().width, 1200);

  app.fail_text_scale("no settings");
  const auto failed = app::setup(app);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Window resize failed: no settings");
}

// The call only queues the close: the splash window can still be asked about afterwards and is
// gone once process_queued_closes has run.
TEST(CloseSplashscreenTest, ClosesTheSplashAndShowsTheMainWindow) {
  shell::testing::TestApplication app;
  auto& main = app.add_window("main");
  auto& splash = app.add_window("splashscreen", {}, true);

  const auto lines = test::stdout_lines([&] { EXPECT_TRUE(app::close_splashscreen(app)); });

  EXPECT_EQ(lines, std::vector<std::string>{"Closing splashscreen and showing main window"});
  EXPECT_TRUE(splash.close_queued());
  EXPECT_TRUE(main.visible());
  EXPECT_TRUE(main.size_requests().empty());

  // Once the queued close has run, a second call finds no splash window and still succeeds.
  app.process_queued_closes();
  EXPECT_EQ(app.window("splashscreen"), nullptr);
  test::stdout_lines([&] { EXPECT_TRUE(app::close_splashscreen(app)); });
  EXPECT_EQ(main.show_calls(), 2);
}

// Missing windows are no error here, unlike in on_device_pixel_ratio_changed, which fails without
// a main window.
TEST(CloseSplashscreenTest, WritesItsLineAndSucceedsWithoutWindows) {
  shell::testing::TestApplication app;
  const auto lines = test::stdout_lines([&] { EXPECT_TRUE(app::close_splashscreen(app)); });
  EXPECT_EQ(lines, std::vector<std::string>{"Closing splashscreen and showing main window"});
}

// The close comes first and its failure returns before show is tried, so show_calls stays at 0.
TEST(CloseSplashscreenTest, FailedCloseLeavesTheMainWindowHidden) {
  shell::testing::TestApplication app;
  auto& main = app.add_window("main");
  auto& splash = app.add_window("splashscreen", {}, true);
  splash.fail_queue_close("the event loop has ended");

  test::stdout_lines([&] {
    const auto result = app::close_splashscreen(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the event loop has ended");
  });
  EXPECT_EQ(main.show_calls(), 0);
  EXPECT_FALSE(main.visible());

  // Passing nullopt clears the close failure so that this half gets as far as show; a failed show
  // does not take back the close already queued.
  splash.fail_queue_close(std::nullopt);
  main.fail_show("cannot show");
  test::stdout_lines([&] {
    const auto result = app::close_splashscreen(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "cannot show");
  });
  EXPECT_TRUE(splash.close_queued());
}

}  // namespace
}  // namespace k7r
