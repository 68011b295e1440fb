// The main-window guards: browser keys follow the main window's focus, and neither the main
// window nor the application goes away while an update runs.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "k7r/app/device.hpp"
#include "k7r/app/main.hpp"
#include "support.hpp"

namespace k7r {
namespace {

using shell::WindowEvent;
using shell::WindowEventKind;
using shell::testing::ShortcutCall;

// Calls the application's event handlers directly, with no dispatcher, task or speaker behind
// them. The tests hold the same UpdateState that the handlers look up, so setting its fields by
// hand takes the place of an update.
class GuardsTest : public ::testing::Test {
 protected:
  GuardsTest() { app.states().manage(state); }

  // The handler marks the event itself, so it is handed back for refused() to be read.
  WindowEvent send(shell::Window& window, WindowEventKind kind) {
    WindowEvent event(kind);
    app::on_window_event(app, window, event);
    return event;
  }

  // Keeps the order of the calls and includes attempts that failed. The records add up over a
  // test: after a second gain of focus the Register list would hold 2 * 89 = 178 entries.
  std::vector<std::string> accelerators(ShortcutCall::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& call : app.shortcut_calls()) {
      if (call.kind == kind) out.push_back(call.accelerator);
    }
    return out;
  }

  static std::vector<std::string> browser_shortcuts() {
    return {app::BROWSER_SHORTCUTS.begin(), app::BROWSER_SHORTCUTS.end()};
  }

  shell::testing::TestApplication app;
  std::shared_ptr<app::UpdateState> state = std::make_shared<app::UpdateState>();
  shell::testing::TestWindow& main = app.add_window("main");
  shell::testing::TestWindow& splash = app.add_window("splashscreen", {}, true);
};

TEST(BrowserShortcutsTest, ListHoldsEightyNineDistinctCombinationsWithoutTheQuitKeys) {
  const std::set<std::string_view> distinct(app::BROWSER_SHORTCUTS.begin(),
                                            app::BROWSER_SHORTCUTS.end());
  // A repeated entry would count once in the set and so not add to the 89.
  EXPECT_EQ(distinct.size(), 89u);
  for (auto absent : {"CmdOrCtrl+Q", "Alt+F4", "F12", "Tab"}) {
    EXPECT_FALSE(distinct.contains(absent)) << absent;
  }
  // Three fixed positions pin the order of the table, which the handlers follow when they register
  // and release.
  EXPECT_EQ(app::BROWSER_SHORTCUTS.front(), "CmdOrCtrl+Shift+B");
  EXPECT_EQ(app::BROWSER_SHORTCUTS[57], "Alt+ArrowLeft");
  EXPECT_EQ(app::BROWSER_SHORTCUTS.back(), "Ctrl+F5");
}

TEST_F(GuardsTest, MainWindowFocusBlocksAndReleasesAllBrowserKeysInOrder) {
  const auto lines = test::stdout_lines([&] {
    send(main, WindowEventKind::FocusGained);
    EXPECT_EQ(accelerators(ShortcutCall::Kind::Register), browser_shortcuts());
    EXPECT_EQ(app.registered_shortcuts().size(), 89u);

    send(main, WindowEventKind::FocusLost);
    EXPECT_EQ(accelerators(ShortcutCall::Kind::Unregister), browser_shortcuts());
    EXPECT_TRUE(app.registered_shortcuts().empty());

    // Back again: blocked again.
    send(main, WindowEventKind::FocusGained);
    EXPECT_EQ(app.registered_shortcuts().size(), 89u);
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(GuardsTest, SplashWindowEventsAreNeverExamined) {
  // With this flag set, a close of the main window would be refused; the same request to the
  // splash window must go through.
  state->in_progress = true;
  for (auto kind : {WindowEventKind::FocusGained, WindowEventKind::FocusLost,
                    WindowEventKind::CloseRequested, WindowEventKind::Destroyed}) {
    EXPECT_FALSE(send(splash, kind).refused());
  }
  EXPECT_TRUE(app.shortcut_calls().empty());
}

TEST_F(GuardsTest, PressedKeySendsItsTextToEveryWindowAndEmitFailureIsWritten) {
  send(main, WindowEventKind::FocusGained);
  for (auto key : {"CmdOrCtrl+F", "Alt+ArrowLeft", "F5", "CmdOrCtrl+Shift+I"}) {
    ASSERT_TRUE(app.press(key)) << key;
  }
  const auto events = app.emitted_events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "shortcut-pressed");
  EXPECT_EQ(events[0].payload, "CmdOrCtrl+F");
  EXPECT_EQ(events[1].payload, "Alt+ArrowLeft");
  EXPECT_EQ(events[3].payload, "CmdOrCtrl+Shift+I");
  // press returns false for a combination that is not registered.
  EXPECT_FALSE(app.press("Alt+F4")) << "Alt+F4 is not a browser key";

  app.fail_emit("no window listens");
  const auto lines = test::stdout_lines([&] { app.press("F5"); });
  EXPECT_EQ(lines, std::vector<std::string>{"Error emitting shortcut event: no window listens"});
}

TEST_F(GuardsTest, KeyHeldElsewhereIsReportedAndTheRestAreBlocked) {
  app.fail_registration("CmdOrCtrl+P", "held by another program");
  const auto lines = test::stdout_lines([&] { send(main, WindowEventKind::FocusGained); });
  EXPECT_EQ(lines, std::vector<std::string>{
                       "Error registering shortcut CmdOrCtrl+P: held by another program"});
  // One key out of 89 is refused and the loop carries on, which leaves 88. The next check still
  // sees all 89 attempts, since failed calls are recorded too.
  EXPECT_EQ(app.registered_shortcuts().size(), 88u);
  EXPECT_EQ(accelerators(ShortcutCall::Kind::Register), browser_shortcuts());

  // Release walks the whole table and not just the keys that were taken, so CmdOrCtrl+P draws an
  // error here although it was never held. The two lines come out in table order.
  app.fail_unregistration("F1", "grab lost");
  const auto released = test::stdout_lines([&] { send(main, WindowEventKind::FocusLost); });
  EXPECT_EQ(released, (std::vector<std::string>{
                          "Error unregistering shortcut CmdOrCtrl+P: the shortcut CmdOrCtrl+P is "
                          "not registered",
                          "Error unregistering shortcut F1: grab lost",
                      }));
  EXPECT_EQ(accelerators(ShortcutCall::Kind::Unregister), browser_shortcuts());
}

// A page that has loaded (the first time, or again after its web process was lost) learns the
// latest update's state; before any update it is told nothing.
TEST_F(GuardsTest, AMainPageThatHasLoadedIsToldTheUpdatesState) {
  send(main, WindowEventKind::PageLoaded);
  EXPECT_TRUE(app.emitted_events().empty());

  // Set before the splash page loads, so the silence can only come from the event belonging to
  // another window, not from there being nothing to tell.
  state->outcome = app::UpdateOutcome::Running;
  state->progress = 42;
  send(splash, WindowEventKind::PageLoaded);
  EXPECT_TRUE(app.emitted_events().empty());
  const struct {
    app::UpdateOutcome outcome;
    nlohmann::json told;
  } cases[] = {
      {app::UpdateOutcome::Running, {{"status", "running"}, {"progress", 42}}},
      {app::UpdateOutcome::Succeeded, {{"status", "succeeded"}}},
      {app::UpdateOutcome::Failed, {{"status", "failed"}}},
  };
  for (const auto& c : cases) {
    // Without this the events of earlier cases would still be listed and the count of one would
    // fail. Progress stays at 42 throughout, so its absence from the two finished payloads shows
    // that it is sent only while running.
    app.clear_records();
    state->outcome = c.outcome;
    send(main, WindowEventKind::PageLoaded);
    const auto events = app.emitted_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "update-state");
    EXPECT_EQ(events[0].payload, c.told);
  }
}

TEST_F(GuardsTest, CloseAndExitAreRefusedOnlyWhileAnUpdateRuns) {
  // Running comes first and the same window is asked again afterwards, so a refusal that stuck
  // would show. The outcome is not set here: the guard goes by in_progress.
  for (bool running : {true, false}) {
    SCOPED_TRACE(running);
    state->in_progress = running;
    EXPECT_EQ(send(main, WindowEventKind::CloseRequested).refused(), running);
    shell::RunEvent exit(shell::RunEventKind::ExitRequested);
    app::on_run_event(app, exit);
    EXPECT_EQ(exit.refused(), running);
  }
  EXPECT_TRUE(app.shortcut_calls().empty());
}

}  // namespace
}  // namespace k7r
