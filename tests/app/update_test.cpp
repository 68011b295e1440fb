// The update task on the in-memory backend, with the protocol core replaced by a fake so
// that the test can see and hold the moment the speaker would be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "k7r/app/device.hpp"
#include "k7r/app/dispatch.hpp"
#include "k7r/app/main.hpp"
#include "k7r/core/update_progress.hpp"
#include "platform.hpp"
#include "support.hpp"

namespace k7r {
namespace {

using shell::testing::ReplyProbe;
using shell::testing::ShortcutCall;
using Kind = ShortcutCall::Kind;

// The test backend as the update sees it, with openings: a hook that runs after each
// shortcut registration and one before each release, on the calling thread and outside the
// backend's lock (so they may hold that thread, run another request to its end or throw); a
// resource-directory lookup that may throw as an allocation in it would; and a worker pool
// that can hold its tasks unrun, then run or drop them.
class HookedApplication final : public shell::Application {
 public:
  explicit HookedApplication(shell::testing::TestApplication& backend) : backend_(backend) {}

  // Called with the number of registrations made so far, this one included.
  std::function<void(int)> after_register;
  // Called with the combination about to be released.
  std::function<void(std::string_view)> before_unregister;
  bool throw_from_resource_dir = false;
  // While set, spawned tasks wait here instead of starting.
  bool hold_tasks = false;

  void run_held_tasks() {
    for (auto& task : std::exchange(held_, {})) backend_.spawn(std::move(task));
  }
  // As a pool that closes before it got to them.
  void drop_held_tasks() { held_.clear(); }

 private:
  // Each operation is the wrapped backend's, rules and lock included.
  bool run_on_ui_thread_impl(const std::function<void()>& fn) override {
    fn();
    return true;
  }
  bool loop_ended_impl() const override { return false; }
  shell::Window* window_impl(std::string_view label) override { return backend_.window(label); }
  shell::Status register_shortcut_impl(std::string_view accelerator, const shell::Accelerator&,
                                       std::function<void()> handler) override {
    auto done = backend_.register_shortcut(accelerator, std::move(handler));
    if (after_register) after_register(registrations_.fetch_add(1) + 1);
    return done;
  }
  shell::Status unregister_shortcut_impl(std::string_view accelerator,
                                         const shell::Accelerator&) override {
    if (before_unregister) before_unregister(accelerator);
    return backend_.unregister_shortcut(accelerator);
  }
  shell::Status emit_impl(std::string_view event, const nlohmann::json& payload) override {
    return backend_.emit(event, payload);
  }
  Expected<std::filesystem::path, shell::ShellError> resource_dir_impl() const override {
    if (throw_from_resource_dir) throw std::bad_alloc();
    return backend_.resource_dir();
  }
  Expected<double, shell::ShellError> text_scale_factor_impl() override {
    return backend_.text_scale_factor();
  }
  shell::SessionInhibition inhibit_session_end_impl(std::string_view reason) override {
    return backend_.inhibit_session_end(reason);
  }
  void spawn_impl(std::function<void()> task) override {
    if (hold_tasks) return held_.push_back(std::move(task));
    backend_.spawn(std::move(task));
  }

  shell::testing::TestApplication& backend_;
  std::vector<std::function<void()>> held_;
  std::atomic<int> registrations_{0};
};

class UpdateTest : public ::testing::Test {
 public:  // the failure cases arrange the fixture through a reference
  UpdateTest() {
    seen.states().manage(state);
    app.set_resource_dir(dir.path());
    // Every shortcut call records whether the marker was set at that moment.
    app.set_probe([this] { return state->in_progress.load(); });
    ops.list_devices = [] { return core::UpdaterResult<std::vector<core::DeviceSummary>>(); };
    ops.update_firmware = [this](std::uint16_t vid, std::uint16_t pid,
                                 std::span<const std::uint8_t> image) {
      std::lock_guard lock(mutex);
      ++writes;
      ids = {vid, pid};
      written.assign(image.begin(), image.end());
      in_progress_while_writing = state->in_progress.load();
      shortcuts_while_writing = app.registered_shortcuts();
      session_holds_while_writing = app.session_inhibitors_held();
      slice_while_writing = testing::thread_slice_ns();
      if (during_write) during_write();
      return outcome();
    };
  }

  ReplyProbe::Result run_update() {
    ReplyProbe probe;
    const app::UpdateAnswer answer = [](shell::Reply& reply, const app::AppResult<void>& result) {
      app::send_reply(reply, result);
    };
    // The slot as the dispatcher claims it.
    EXPECT_NO_THROW(app::update(app::UpdateSlot(state.get()),
                                shell::testing::make_request("update", caller, seen, probe), answer,
                                ops));
    auto result = probe.wait();
    EXPECT_TRUE(result.has_value());
    EXPECT_EQ(probe.results().size(), 1u);
    return result.value_or(ReplyProbe::Result{false, "no reply"});
  }

  // The four calls of one update: both quit keys registered while the marker is still clear,
  // both released after it has been cleared again.
  void expect_quit_keys_around_marker() {
    const auto calls = app.shortcut_calls();
    ASSERT_EQ(calls.size(), 4u);
    const std::pair<Kind, std::string> expected[] = {{Kind::Register, "CmdOrCtrl+Q"},
                                                     {Kind::Register, "Alt+F4"},
                                                     {Kind::Unregister, "CmdOrCtrl+Q"},
                                                     {Kind::Unregister, "Alt+F4"}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].kind, expected[i].first) << i;
      EXPECT_EQ(calls[i].accelerator, expected[i].second) << i;
      EXPECT_FALSE(calls[i].probe) << "in_progress set at call " << i;
    }
    EXPECT_TRUE(app.registered_shortcuts().empty());
    EXPECT_FALSE(state->in_progress.load());
    EXPECT_EQ(app.session_inhibitors_held(), 0);
  }

  // Dispatches `update` as the shell does; the reply if it came before the dispatcher returned.
  std::optional<ReplyProbe::Result> dispatch_update(ReplyProbe& probe) {
    app::dispatch_command(shell::testing::make_request("update", caller, seen, probe), ops);
    const auto results = probe.results();
    if (results.empty()) return std::nullopt;
    return results.front();
  }

  // Asks to close the main window, to exit, or both, as the shell would; true when every
  // request was refused, false when every one went ahead.
  enum class Ask { Close, Exit, Both };
  std::optional<bool> refused(Ask ask) {
    std::vector<bool> answers;
    if (ask != Ask::Exit) {
      shell::WindowEvent close(shell::WindowEventKind::CloseRequested);
      app::on_window_event(seen, caller, close);
      answers.push_back(close.refused());
    }
    if (ask != Ask::Close) {
      shell::RunEvent exit(shell::RunEventKind::ExitRequested);
      app::on_run_event(seen, exit);
      answers.push_back(exit.refused());
    }
    if (std::adjacent_find(answers.begin(), answers.end(), std::not_equal_to<>()) !=
        answers.end()) {
      return std::nullopt;
    }
    return answers.front();
  }

  shell::testing::TestApplication app;
  HookedApplication seen{app};  // what the update is given; `app` keeps the records
  std::shared_ptr<app::UpdateState> state = std::make_shared<app::UpdateState>();
  test::ResourceDir dir;
  shell::testing::TestWindow caller{"main"};
  app::DeviceOps ops;

  std::mutex mutex;
  int writes = 0;
  std::pair<std::uint16_t, std::uint16_t> ids;
  std::vector<std::uint8_t> written;
  bool in_progress_while_writing = false;
  std::vector<std::string> shortcuts_while_writing;
  int session_holds_while_writing = 0;
  std::uint64_t slice_while_writing = 0;
  std::function<void()> during_write;
  std::function<core::UpdaterResult<void>()> outcome = [] { return core::UpdaterResult<void>(); };
};

TEST_F(UpdateTest, WritesTheInstalledImageWithQuitKeysBlockedAroundTheMarker) {
  const auto image = test::sample_image(4099);
  dir.write_firmware(image);
  // Pressing the quit keys during the update reaches their handlers, which do nothing.
  during_write = [this] {
    EXPECT_TRUE(app.press("CmdOrCtrl+Q"));
    EXPECT_TRUE(app.press("Alt+F4"));
  };

  const std::uint64_t slice_before = testing::thread_slice_ns();
  const auto lines = test::stdout_lines([&] {
    const auto reply = run_update();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, nullptr);
  });

  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(writes, 1);
  // The exchanges run on the shortest slice (where the kernel has custom slices: it then
  // reports a slice), and the worker gets its own back.
  if (slice_before != 0) {
    EXPECT_EQ(slice_while_writing, 100'000u);
  }
  EXPECT_EQ(testing::thread_slice_ns(), slice_before);
  EXPECT_EQ(ids, std::make_pair(std::uint16_t{0x0416}, std::uint16_t{0x3F00}));
  EXPECT_EQ(written, image);
  EXPECT_TRUE(in_progress_while_writing);
  EXPECT_EQ(shortcuts_while_writing, (std::vector<std::string>{"Alt+F4", "CmdOrCtrl+Q"}));
  EXPECT_EQ(session_holds_while_writing, 1);
  EXPECT_EQ(app.session_inhibit_reasons(),
            std::vector<std::string>{"Updating the speaker's firmware"});
  expect_quit_keys_around_marker();
  // The pages learn that the update has ended (one that loaded meanwhile has no reply to wait
  // for), and a page that loads later learns it too.
  const auto events = app.emitted_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "update-state");
  EXPECT_EQ(events[0].payload, nlohmann::json({{"status", "succeeded"}}));
  EXPECT_EQ(state->outcome.load(), app::UpdateOutcome::Succeeded);
}

TEST_F(UpdateTest, EveryFailureClearsTheMarkerAndReleasesTheQuitKeys) {
  struct Case {
    const char* name;
    std::function<void(UpdateTest&)> arrange;
    const char* reply;
    bool speaker_written;
  };
  const Case cases[] = {
      {"no resource directory", [](UpdateTest& t) { t.app.set_resource_dir(std::nullopt); },
       "No firmware file found", false},
      {"no firmware file", [](UpdateTest&) {}, "No firmware file found", false},
      {"firmware path is a directory",
       [](UpdateTest& t) { std::filesystem::create_directories(t.dir.firmware_path()); },
       "No firmware file found", false},
      // Opening a FIFO with no writer must not wait for one: the update would never end.
      // (Without FIFOs, on Windows, this is the missing file's case.)
      {"firmware path is a FIFO",
       [](UpdateTest& t) {
         std::filesystem::create_directories(t.dir.firmware_path().parent_path());
         if (k7r::testing::has_fifos()) {
           ASSERT_TRUE(k7r::testing::make_fifo(t.dir.firmware_path()));
         }
       },
       "No firmware file found", false},
      // An empty image is a damaged installation: the speaker is not touched.
      {"empty firmware file", [](UpdateTest& t) { t.dir.write_firmware({}); },
       "No firmware file found", false},
      {"update fails",
       [](UpdateTest& t) {
         t.dir.write_firmware(test::sample_image(100));
         t.outcome = [] {
           return core::UpdaterResult<void>(
               unexpected(core::UpdaterError::hid("No HID device with the identifiers")));
         };
       },
       "Update process failed", true},
      {"update throws",
       [](UpdateTest& t) {
         t.dir.write_firmware(test::sample_image(100));
         t.outcome = []() -> core::UpdaterResult<void> { throw std::runtime_error("boom"); };
       },
       "Update process failed", true},
      {"update throws something that is not an exception",
       [](UpdateTest& t) {
         t.dir.write_firmware(test::sample_image(100));
         t.outcome = []() -> core::UpdaterResult<void> { throw 7; };
       },
       "Update process failed", true},
      {"allocation fails while locating the firmware",
       [](UpdateTest& t) {
         t.dir.write_firmware(test::sample_image(100));
         t.seen.throw_from_resource_dir = true;
       },
       "No firmware file found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    std::filesystem::remove_all(dir.path() / "resources", ec);
    app.set_resource_dir(dir.path());
    seen.throw_from_resource_dir = false;
    app.clear_records();
    writes = 0;
    outcome = [] { return core::UpdaterResult<void>(); };
    c.arrange(*this);

    const auto reply = run_update();

    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, c.reply);
    EXPECT_EQ(writes, c.speaker_written ? 1 : 0);
    expect_quit_keys_around_marker();
  }

  // Nothing of the failures stays behind: the next update runs in full.
  seen.throw_from_resource_dir = false;
  dir.write_firmware(test::sample_image(100));
  app.clear_records();
  writes = 0;
  EXPECT_TRUE(run_update().ok);
  EXPECT_EQ(writes, 1);
  expect_quit_keys_around_marker();
}

TEST_F(UpdateTest, SecondUpdateWhileOneRunsIsRefusedAndLeavesTheFirstOnesKeys) {
  dir.write_firmware(test::sample_image(64));
  test::Gate gate;
  during_write = [&] { gate.arrive(); };

  ReplyProbe first;
  app::dispatch_command(shell::testing::make_request("update", caller, seen, first), ops);
  gate.wait_until_arrived();
  ASSERT_TRUE(state->in_progress.load());
  const auto calls_before = app.shortcut_calls().size();

  const auto second = run_update();

  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.value, "Update process failed");
  EXPECT_EQ(app.shortcut_calls().size(), calls_before) << "the refused update touched the keys";
  EXPECT_EQ(app.registered_shortcuts(), (std::vector<std::string>{"Alt+F4", "CmdOrCtrl+Q"}));
  EXPECT_TRUE(state->in_progress.load());

  gate.open();
  app.wait_for_tasks();
  ASSERT_TRUE(first.wait().has_value());
  EXPECT_TRUE(first.wait()->ok);
  EXPECT_EQ(writes, 1);
  expect_quit_keys_around_marker();
}

// Two requests that race: the second comes in while the first is still blocking its quit
// keys, before it has set the marker, and is held there until the first has finished
// entirely. Only one update may run, and never with the quit keys free.
TEST_F(UpdateTest, RequestThatComesInWhileTheFirstBlocksItsKeysIsRefusedUntouched) {
  dir.write_firmware(test::sample_image(64));
  test::Gate first_registered;
  ReplyProbe first;
  std::vector<std::vector<std::string>> keys_at_each_write;
  during_write = [&] { keys_at_each_write.push_back(app.registered_shortcuts()); };
  seen.after_register = [&](int count) {
    if (count == 2) return first_registered.arrive();  // the first update's Alt+F4
    if (count == 3) {
      // A registration of the second request: the first one runs to its end meanwhile.
      first_registered.open();
      first.wait();
    }
  };

  app::dispatch_command(shell::testing::make_request("update", caller, seen, first), ops);
  first_registered.wait_until_arrived();
  const auto calls_before = app.shortcut_calls().size();
  const auto lines = test::stdout_lines([&] {
    const auto second = run_update();
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.value, "Update process failed");
    EXPECT_EQ(app.shortcut_calls().size(), calls_before) << "the refused request touched the keys";
    first_registered.open();
    app.wait_for_tasks();
  });

  ASSERT_TRUE(first.wait().has_value());
  EXPECT_TRUE(first.wait()->ok);
  EXPECT_TRUE(lines.empty()) << lines.front();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(keys_at_each_write, (std::vector<std::vector<std::string>>{{"Alt+F4", "CmdOrCtrl+Q"}}));
  expect_quit_keys_around_marker();

  // A request that comes in just after the first has finished runs as usual.
  seen.after_register = nullptr;
  app.clear_records();
  EXPECT_TRUE(run_update().ok);
  EXPECT_EQ(writes, 2);
  expect_quit_keys_around_marker();
}

TEST_F(UpdateTest, QuitKeyHeldElsewhereIsReportedAndTheUpdateGoesOn) {
  dir.write_firmware(test::sample_image(64));
  app.fail_registration("Alt+F4", "held by another program");

  const auto lines = test::stdout_lines([&] { EXPECT_TRUE(run_update().ok); });

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Error registering shortcut Alt+F4: held by another program",
                       "Error unregistering shortcut Alt+F4: the shortcut Alt+F4 is not registered",
                   }));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(shortcuts_while_writing, std::vector<std::string>{"CmdOrCtrl+Q"});
  EXPECT_FALSE(state->in_progress.load());
  EXPECT_TRUE(app.registered_shortcuts().empty());
}

TEST_F(UpdateTest, SessionThatCannotBeHeldIsReportedOnceAndTheUpdateGoesOn) {
  dir.write_firmware(test::sample_image(64));
  app.fail_session_inhibit("no login manager answers");

  ::testing::internal::CaptureStderr();
  const auto lines = test::stdout_lines([&] { EXPECT_TRUE(run_update().ok); });
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(errors,
            "Sleep and shutdown are not held off during this update: no login manager answers\n");
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(session_holds_while_writing, 0);
  expect_quit_keys_around_marker();
}

// The guards hold from the moment `update` is dispatched, before a worker has started its task,
// until the update has ended.
TEST_F(UpdateTest, CloseAndExitAreRefusedFromTheDispatchOfAnUpdateUntilItEnds) {
  dir.write_firmware(test::sample_image(64));
  test::Gate writing;
  during_write = [&] { writing.arrive(); };
  seen.hold_tasks = true;
  ReplyProbe probe;
  struct Moment {
    const char* name;
    std::function<void()> reach;
    bool refused;
  };
  const Moment moments[] = {
      {"dispatched, its task not yet run", [&] { dispatch_update(probe); }, true},
      {"writing",
       [&] {
         seen.run_held_tasks();
         writing.wait_until_arrived();
       },
       true},
      {"ended",
       [&] {
         writing.open();
         app.wait_for_tasks();
         ASSERT_TRUE(probe.wait().has_value());
         EXPECT_TRUE(probe.wait()->ok);
       },
       false},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    moment.reach();
    for (auto ask : {Ask::Close, Ask::Exit, Ask::Both}) {
      EXPECT_EQ(refused(ask), moment.refused) << static_cast<int>(ask);
    }
  }
  EXPECT_EQ(writes, 1);
}

TEST_F(UpdateTest, TaskThePoolDropsUnrunReleasesTheSlotAndRejects) {
  dir.write_firmware(test::sample_image(64));
  seen.hold_tasks = true;
  ReplyProbe dropped;
  ASSERT_FALSE(dispatch_update(dropped).has_value());
  ASSERT_EQ(refused(Ask::Both), true);

  seen.drop_held_tasks();

  ASSERT_EQ(dropped.results().size(), 1u);
  EXPECT_FALSE(dropped.results()[0].ok);
  EXPECT_FALSE(state->busy());
  EXPECT_EQ(refused(Ask::Both), false);
  EXPECT_TRUE(app.shortcut_calls().empty());
  EXPECT_EQ(writes, 0);

  // The next update runs in full.
  seen.hold_tasks = false;
  ReplyProbe next;
  dispatch_update(next);
  app.wait_for_tasks();
  ASSERT_TRUE(next.wait().has_value());
  EXPECT_TRUE(next.wait()->ok);
  EXPECT_EQ(writes, 1);
  expect_quit_keys_around_marker();
}

// Three more requests while one update holds the slot, at each point of its run: every one is
// refused at once, and none frees the slot, clears the marker or touches the quit keys of the
// update that holds it.
TEST_F(UpdateTest, RequestsWhileAnUpdateHoldsTheSlotAreRefusedAndLeaveItsSlotMarkerAndKeys) {
  dir.write_firmware(test::sample_image(64));
  struct Case {
    const char* name;
    bool held_unrun;
    bool held_registering;
    bool held_writing;
  };
  const Case cases[] = {
      {"its task not yet run", true, false, false},
      {"it is blocking its quit keys", false, true, false},
      {"it is writing", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear_records();
    writes = 0;
    test::Gate gate;
    seen.hold_tasks = c.held_unrun;
    // Held after its first key, before the second.
    seen.after_register = [&, registered = 0](int) mutable {
      if (c.held_registering && ++registered == 1) gate.arrive();
    };
    during_write = [&] {
      if (c.held_writing) gate.arrive();
    };

    ReplyProbe first;
    dispatch_update(first);
    if (!c.held_unrun) gate.wait_until_arrived();
    const bool marked = state->in_progress.load();
    const auto keys = app.registered_shortcuts();
    const auto calls = app.shortcut_calls().size();

    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ReplyProbe extra;
      const auto reply = dispatch_update(extra);
      ASSERT_TRUE(reply.has_value()) << "not answered at once";
      EXPECT_FALSE(reply->ok);
      EXPECT_EQ(reply->value, "Update process failed");
      EXPECT_TRUE(state->claimed.load());
      EXPECT_EQ(state->in_progress.load(), marked);
      EXPECT_EQ(app.registered_shortcuts(), keys);
      EXPECT_EQ(app.shortcut_calls().size(), calls);
      EXPECT_EQ(refused(Ask::Both), true);
    }

    seen.hold_tasks = false;
    seen.run_held_tasks();
    gate.open();
    app.wait_for_tasks();
    ASSERT_TRUE(first.wait().has_value());
    EXPECT_TRUE(first.wait()->ok);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(state->busy());
    expect_quit_keys_around_marker();
  }
}

// A throw while a quit key is taken or released (the shell's marshalling, an allocation) ends
// the span with no key left grabbed but the one whose release failed, the marker clear and the
// slot free.
TEST_F(UpdateTest, ThrowWhileTakingOrReleasingAQuitKeyLeavesNoOtherKeyGrabbed) {
  dir.write_firmware(test::sample_image(64));
  struct Case {
    const char* name;
    int throw_at_registration;     // 0: none
    const char* throw_at_release;  // nullptr: none
    bool written;
    std::vector<std::string> grabbed;  // left registered afterwards
  };
  const Case cases[] = {
      {"registering CmdOrCtrl+Q", 1, nullptr, false, {}},
      {"registering Alt+F4", 2, nullptr, false, {}},
      {"releasing CmdOrCtrl+Q", 0, "CmdOrCtrl+Q", true, {"CmdOrCtrl+Q"}},
      {"releasing Alt+F4", 0, "Alt+F4", true, {"Alt+F4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app.clear_records();
    writes = 0;
    seen.after_register = [&, registered = 0](int) mutable {
      if (++registered == c.throw_at_registration) throw std::bad_alloc();
    };
    seen.before_unregister = [&](std::string_view key) {
      if (c.throw_at_release != nullptr && key == c.throw_at_release) throw std::bad_alloc();
    };

    // A key never taken is reported as not registered when it is released: not the point here.
    ReplyProbe::Result reply{false, nullptr};
    test::stdout_lines([&] { reply = run_update(); });

    EXPECT_EQ(reply.ok, c.written);
    EXPECT_EQ(writes, c.written ? 1 : 0);
    EXPECT_EQ(app.registered_shortcuts(), c.grabbed);
    EXPECT_FALSE(state->busy());
    // A page that loads afterwards learns how the update ended.
    EXPECT_EQ(state->outcome.load(),
              c.written ? app::UpdateOutcome::Succeeded : app::UpdateOutcome::Failed);
    seen.after_register = nullptr;
    seen.before_unregister = nullptr;
    for (const auto& key : c.grabbed) EXPECT_TRUE(app.unregister_shortcut(key).has_value());
  }
}

// The core reports every acknowledged packet; the page hears whole percent steps that have
// grown, at most one per quarter second but the last, and an event the shell cannot send does
// not stop the update.
TEST_F(UpdateTest, ProgressReachesThePageInWholePercentStepsAFewTimesASecond) {
  dir.write_firmware(test::sample_image(64));
  during_write = [] {
    constexpr std::uint64_t TOTAL = 1000;
    core::report_update_progress(0, TOTAL);
    for (std::uint64_t done = 1; done <= TOTAL; ++done) {
      core::report_update_progress(done, TOTAL);
      if (done == 505) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    core::report_update_progress(TOTAL, TOTAL);
  };
  EXPECT_TRUE(run_update().ok);
  std::vector<std::pair<std::string, nlohmann::json>> events;
  for (const auto& e : app.emitted_events()) events.emplace_back(e.name, e.payload);
  EXPECT_EQ(events, (std::vector<std::pair<std::string, nlohmann::json>>{
                        {"update-progress", 1},
                        {"update-progress", 50},
                        {"update-progress", 100},
                        {"update-state", {{"status", "succeeded"}}}}));

  app.clear_records();
  app.fail_emit("the event loop has ended");
  EXPECT_TRUE(run_update().ok);
  EXPECT_EQ(writes, 2);
  expect_quit_keys_around_marker();
  // Outside an update nobody listens.
  app.fail_emit(std::nullopt);
  core::report_update_progress(1, 2);
  EXPECT_TRUE(app.emitted_events().empty());
}

// The quarter second between events holds however the reports come: over a second of steady
// reports, each event but the last (100) comes at least 250 ms after the one before. An event
// is sent somewhere between the moments taken around the report that sent it, so the bound is
// checked from the earlier one's start to the later one's end: a loaded machine only widens it.
TEST_F(UpdateTest, ProgressEventsComeAtLeastAQuarterSecondApart) {
  using Clock = std::chrono::steady_clock;
  dir.write_firmware(test::sample_image(64));
  std::vector<std::pair<Clock::time_point, Clock::time_point>> sent;
  during_write = [&] {
    constexpr std::uint64_t TOTAL = 1000;
    for (std::uint64_t done = 1; done <= TOTAL; ++done) {
      const auto before = Clock::now();
      const std::size_t events = app.emitted_events().size();
      core::report_update_progress(done, TOTAL);
      if (app.emitted_events().size() != events) sent.emplace_back(before, Clock::now());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  EXPECT_TRUE(run_update().ok);
  // The progress events; the update's end is told by an event of its own.
  std::vector<shell::testing::EmittedEvent> events;
  for (const auto& event : app.emitted_events()) {
    if (event.name == app::UPDATE_PROGRESS_EVENT) events.push_back(event);
  }
  ASSERT_EQ(events.size(), sent.size());
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().payload, 100);
  for (std::size_t i = 1; i + 1 < sent.size(); ++i) {
    const auto gap = sent[i].second - sent[i - 1].first;
    EXPECT_GE(gap, std::chrono::milliseconds(250))
        << "event " << i << " (" << events[i].payload << " %) came "
        << std::chrono::duration_cast<std::chrono::milliseconds>(gap).count()
        << " ms after the one before";
  }
}

}  // namespace
}  // namespace k7r
