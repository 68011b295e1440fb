// The lifecycle every backend inherits from the shared base, run on the in-memory backend: the
// start-up checks and the fatal path, window events and the exit, and what a throwing task does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "k7r/shell/testing/memory_backend.hpp"
#include "ui_queue.hpp"
#include "worker_pool.hpp"

namespace k7r::shell {
namespace {

using testing::MemoryBackend;

// One window event as the hooks saw it.
struct Seen {
  std::string label;
  WindowEventKind kind;
  bool operator==(const Seen&) const = default;
};

using namespace std::chrono_literals;

// Ends the test program when the scope it guards has not ended by the deadline: a wait that
// never ends is the fault the test is for, and it fails instead of hanging.
class Deadline {
 public:
  Deadline(std::chrono::seconds limit, const char* what)
      : watch_([this, limit, what] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "deadline passed: %s\n", what);
            std::fflush(stderr);
            std::abort();
          }
        }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    watch_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread watch_;
};

WindowConfig window_config(std::string label, LogicalSize size = {400, 300}) {
  WindowConfig config;
  config.label = std::move(label);
  config.page = "/" + config.label + ".html";
  config.size = size;
  return config;
}

Config config_of(std::vector<WindowConfig> windows) {
  Config config;
  config.windows = std::move(windows);
  return config;
}

TEST(BackendLifecycle, StartUpRefusesABadConfigurationBeforeAnythingIsBuilt) {
  const std::uint8_t pixels[15] = {};
  const struct {
    const char* name;
    Config config;
    const char* reason;
  } cases[] = {
      {"icon too short",
       [&] {
         Config config = config_of({window_config("main")});
         config.icon = {2, 2, pixels};
         return config;
       }(),
       "the window icon is not width x height x 4 bytes of RGBA"},
      {"icon without a size",
       [&] {
         Config config = config_of({window_config("main")});
         config.icon = {0, 0, pixels};
         return config;
       }(),
       "the window icon is not width x height x 4 bytes of RGBA"},
      {"no width", config_of({window_config("main", {0, 300})}),
       "the window \"main\" cannot be created: its size 0x300 is outside 1..32767"},
      {"negative height", config_of({window_config("main"), window_config("splash", {300, -1})}),
       "the window \"splash\" cannot be created: its size 300x-1 is outside 1..32767"},
      {"too wide", config_of({window_config("main", {32768, 300})}),
       "the window \"main\" cannot be created: its size 32768x300 is outside 1..32767"},
  };
  for (const auto& [name, config, reason] : cases) {
    SCOPED_TRACE(name);
    bool set_up = false;
    Hooks hooks;
    hooks.setup = [&](Application&) -> Expected<void, std::string> {
      set_up = true;
      return {};
    };
    MemoryBackend backend(config, hooks);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(backend.run(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("error while building the application: ") + reason + "\n");
    EXPECT_TRUE(backend.built_windows().empty());
    EXPECT_FALSE(set_up);
  }
}

// An icon that passes the check but that the toolkit cannot make costs the windows their icon,
// not the program its start: told once on standard error.
TEST(BackendLifecycle, AnIconTheToolkitCannotMakeIsToldAndStartUpGoesOn) {
  const std::vector<std::uint8_t> pixels(2 * 2 * 4, 0x80);
  Config config = config_of({window_config("main")});
  config.icon = {2, 2, pixels};
  MemoryBackend* backend = nullptr;
  Hooks hooks;
  hooks.setup = [&](Application&) -> Expected<void, std::string> {
    backend->post([&] { backend->exit(0); });
    return {};
  };
  MemoryBackend memory(config, hooks);
  backend = &memory;
  memory.refuse_icon();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(memory.run(), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "the window icon cannot be made: the windows have the system's own\n");
  EXPECT_EQ(memory.built_windows().size(), 1u);
}

TEST(BackendLifecycle, ASetupHookThatThrowsStopsStartUpWithItsText) {
  Hooks hooks;
  hooks.setup = [](Application&) -> Expected<void, std::string> {
    throw std::runtime_error("the state cannot be made");
  };
  MemoryBackend backend(config_of({window_config("main")}), hooks);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(backend.run(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "error while building the application: the state cannot be made\n");
}

TEST(BackendLifecycle, WindowEventsReachTheHooksOnlyWhileTheLoopRuns) {
  WindowConfig splash = window_config("splash");
  splash.visible = true;  // reports the focus while it is built, before the loop runs
  std::vector<Seen> seen;
  int exit_requests = 0;
  MemoryBackend* backend = nullptr;
  Hooks hooks;
  hooks.window_event = [&](Application&, Window& window, WindowEvent& event) {
    seen.push_back({window.label(), event.kind()});
    // The first close request is refused, as the application does during an update.
    if (std::count(seen.begin(), seen.end(), Seen{"splash", WindowEventKind::CloseRequested}) ==
        1) {
      event.refuse();
    }
  };
  hooks.run_event = [&](Application&, RunEvent&) { ++exit_requests; };
  hooks.setup = [&](Application& app) -> Expected<void, std::string> {
    Window* window = app.window("splash");
    backend->report_focus(*window, false);  // still starting: not told
    backend->post([&backend, window] {
      backend->report_focus(*window, false);
      backend->request_close(*window);
      backend->request_close(*window);
    });
    return {};
  };
  MemoryBackend memory(config_of({splash}), hooks);
  backend = &memory;

  EXPECT_EQ(memory.run(), 0);
  using enum WindowEventKind;
  EXPECT_EQ(seen, (std::vector<Seen>{{"splash", FocusLost},
                                     {"splash", CloseRequested},
                                     {"splash", CloseRequested},
                                     {"splash", Destroyed}}));
  EXPECT_EQ(exit_requests, 1);  // the last window went
  // The page's address is the app's own, whether or not the configured page starts with "/".
  EXPECT_EQ(memory.built_windows().at(0)->address(), "app://localhost/splash.html");
  // Once the loop has ended, nothing more is reported or queued.
  backend->report_focus(*memory.built_windows().at(0), true);
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_FALSE(memory.post([] {}));
}

// A queued close is asked once the loop turns, as a user's close would be (the hooks may
// refuse it), and only of a window still alive then; once the loop has ended it is refused.
TEST(BackendLifecycle, AQueuedCloseIsAskedOnceTheLoopTurnsAndRefusedAfterItsEnd) {
  std::vector<Seen> seen;
  MemoryBackend* backend = nullptr;
  Hooks hooks;
  hooks.window_event = [&](Application&, Window& window, WindowEvent& event) {
    seen.push_back({window.label(), event.kind()});
  };
  hooks.setup = [&](Application& app) -> Expected<void, std::string> {
    EXPECT_TRUE(app.window("main")->queue_close().has_value());
    EXPECT_TRUE(app.window("main")->queue_close().has_value());  // gone by then: nothing asked
    EXPECT_NE(app.window("main"), nullptr);                      // not before setup returns
    backend->post([&backend] { backend->exit(0); });
    return {};
  };
  MemoryBackend memory(config_of({window_config("main"), window_config("other")}), hooks);
  backend = &memory;

  EXPECT_EQ(memory.run(), 0);
  using enum WindowEventKind;
  EXPECT_EQ(seen, (std::vector<Seen>{{"main", CloseRequested}, {"main", Destroyed}}));
  const Status late = memory.built_windows().at(1)->queue_close();
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message, "the event loop has ended");
}

TEST(BackendLifecycle, AThrowingTaskIsToldAndTheTasksAfterItStillRun) {
  bool ui_task_after_ran = false;
  MemoryBackend* backend = nullptr;
  Hooks hooks;
  hooks.setup = [&](Application& app) -> Expected<void, std::string> {
    backend->post([] { throw std::runtime_error("the UI task failed"); });
    backend->post([&] {
      ui_task_after_ran = true;
      app.spawn([] { throw std::runtime_error("the worker task failed"); });
      app.spawn(
          [&app, &backend] { backend->post([&app] { (void)app.window("main")->queue_close(); }); });
    });
    return {};
  };
  MemoryBackend memory(config_of({window_config("main")}), hooks);
  backend = &memory;

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(memory.run(), 0);
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ui_task_after_ran);
  EXPECT_NE(output.find("a task on the UI thread ended with an exception: the UI task failed\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("a worker task ended with an exception: the worker task failed\n"),
            std::string::npos)
      << output;
}

// The application's code throwing where a toolkit called in: every backend catches it in the
// shared base, tells it on one line of standard error, and goes on. A throwing close or exit
// hook refuses, since not knowing is taken as busy (an update may be writing).
TEST(BackendLifecycle, WhatAHookOrHandlerThrowsIsToldAndTheProgramGoesOn) {
  enum class Act { Focus, Press, Close, Exit };
  const struct {
    const char* name;
    Act act;
    const char* line;
    bool window_stays;
  } cases[] = {
      {"focus hook", Act::Focus, "the window-event hook ended with an exception: focus\n", true},
      {"shortcut handler", Act::Press, "a shortcut's handler ended with an exception: pressed\n",
       true},
      {"close hook", Act::Close, "the window-event hook ended with an exception: close\n", true},
      {"exit hook", Act::Exit, "the run-event hook ended with an exception: exit\n", true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Deadline deadline(30s, row.name);
    MemoryBackend* backend = nullptr;
    int presses = 0;
    bool stayed = false;
    Hooks hooks;
    hooks.window_event = [&](Application&, Window&, WindowEvent& event) {
      if (row.act == Act::Focus && event.kind() == WindowEventKind::FocusLost) {
        throw std::runtime_error("focus");
      }
      if (row.act == Act::Close && event.kind() == WindowEventKind::CloseRequested) {
        throw std::runtime_error("close");
      }
    };
    hooks.run_event = [&, thrown = false](Application&, RunEvent&) mutable {
      if (row.act == Act::Exit && !std::exchange(thrown, true)) throw std::runtime_error("exit");
    };
    hooks.setup = [&](Application& app) -> Expected<void, std::string> {
      if (auto registered = app.register_shortcut("Ctrl+Q",
                                                  [&presses] {
                                                    if (++presses == 1)
                                                      throw std::runtime_error("pressed");
                                                  });
          !registered) {
        return unexpected(registered.error().message);
      }
      backend->post([&] {
        Window& main = *app.window("main");
        switch (row.act) {
          case Act::Focus:
            backend->report_focus(main, false);
            break;
          case Act::Press:
            backend->press("Ctrl+Q");
            backend->press("Ctrl+Q");  // the handler is still there
            break;
          case Act::Close:
            backend->request_close(main);
            break;
          case Act::Exit:
            EXPECT_FALSE(backend->exit(3));
            break;
        }
        stayed = app.window("main") != nullptr && !backend->quitting();
        backend->exit(0);
      });
      return {};
    };
    MemoryBackend memory(config_of({window_config("main")}), hooks);
    backend = &memory;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(memory.run(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), row.line);
    EXPECT_EQ(stayed, row.window_stays);
    EXPECT_EQ(presses, row.act == Act::Press ? 2 : 0);
  }
}

// The table of shortcuts is the base's: its texts are the same on every backend, and a backend
// only grabs and frees a key.
TEST(BackendLifecycle, ShortcutsAreRegisteredOnceAndRefusedWithTheSameTexts) {
  MemoryBackend* backend = nullptr;
  std::vector<std::string> results;
  Hooks hooks;
  hooks.setup = [&](Application& app) -> Expected<void, std::string> {
    backend->take_elsewhere("Ctrl+G");
    const auto text = [](const Status& status) {
      return status ? std::string("ok") : status.error().message;
    };
    results = {text(app.register_shortcut("CmdOrCtrl+Shift+Y", [] {})),
               text(app.register_shortcut("Ctrl+Shift+Y", [] {})),
               text(app.register_shortcut("Ctrl+G", [] {})),
               text(app.unregister_shortcut("Ctrl+Shift+Y")),
               text(app.unregister_shortcut("Ctrl+Shift+Y"))};
    EXPECT_FALSE(backend->press("Ctrl+Shift+Y"));  // its key was freed
    backend->post([&] { backend->exit(0); });
    return {};
  };
  MemoryBackend memory(config_of({window_config("main")}), hooks);
  backend = &memory;
  EXPECT_EQ(memory.run(), 0);
  EXPECT_EQ(results,
            (std::vector<std::string>{"ok", "the combination is already registered",
                                      "the combination is already taken by another application",
                                      "ok", "the combination is not registered"}));
}

// A worker still running when the loop ends may call into the UI thread (an event, a reply):
// the UI queue ends, refusing it, before the workers are waited for, so run() returns. The
// worker asks for the close itself, so it is running before the quit.
TEST(BackendLifecycle, AWorkerThatEmitsAfterTheQuitDoesNotHoldRunFromReturning) {
  const Deadline deadline(30s, "run() did not return while a worker emitted after the quit");
  std::promise<void> quit;
  std::promise<void> emitted;
  auto quit_seen = quit.get_future().share();
  auto worker_done = emitted.get_future();
  MemoryBackend* backend = nullptr;
  Hooks hooks;
  hooks.run_event = [&, once = false](Application&, RunEvent&) mutable {
    if (!std::exchange(once, true)) quit.set_value();
  };
  hooks.setup = [&](Application& app) -> Expected<void, std::string> {
    app.spawn([&app, &backend, &emitted, quit_seen] {
      backend->post([&app] { (void)app.window("main")->queue_close(); });
      quit_seen.wait();
      (void)app.emit("update-progress", 100);
      emitted.set_value();
    });
    return {};
  };
  MemoryBackend memory(config_of({window_config("main")}), hooks);
  backend = &memory;
  EXPECT_EQ(memory.run(), 0);
  EXPECT_EQ(worker_done.wait_for(0s), std::future_status::ready)
      << "run() returned before its worker ended";
}

// Waiting for the UI thread from the UI thread itself runs the task at once, and what it throws
// stays in the queue as it does for a task posted from elsewhere: told, and counted as not run.
TEST(UiQueue, ATaskThatThrowsIsToldAndCountsAsNotRunOnEitherThread) {
  UiQueue queue;
  const auto throwing = [] { throw std::runtime_error("the task failed"); };
  ::testing::internal::CaptureStdout();
  bool on_ui = true;
  EXPECT_NO_THROW(on_ui = queue.run_and_wait(throwing));
  EXPECT_FALSE(on_ui);
  auto from_worker = std::async(std::launch::async, [&] { return queue.run_and_wait(throwing); });
  while (from_worker.wait_for(10ms) != std::future_status::ready) queue.drain();
  EXPECT_FALSE(from_worker.get());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "a task on the UI thread ended with an exception: the task failed\n"
            "a task on the UI thread ended with an exception: the task failed\n");
  EXPECT_TRUE(queue.run_and_wait([] {}));
  queue.end();
  EXPECT_FALSE(queue.run_and_wait([] {}));
}

// Closing the pool ends its work: a task queued behind a running one is destroyed, never run.
TEST(WorkerPool, ATaskStillQueuedWhenThePoolClosesIsDestroyedUnrun) {
  WorkerPool pool;
  ASSERT_TRUE(pool.start(1).has_value());
  std::promise<void> started;
  std::promise<void> release;
  auto running = started.get_future();
  auto released = release.get_future().share();
  pool.spawn([&started, released] {
    started.set_value();
    released.wait_for(30s);
  });
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  bool ran = false;
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> queued_task_alive = held;
  pool.spawn([&ran, held = std::move(held)] { ran = true; });
  pool.close();
  release.set_value();
  pool.join();
  EXPECT_FALSE(ran) << "a task queued at the close was run";
  EXPECT_TRUE(queued_task_alive.expired()) << "the queued task was kept after the join";
}

}  // namespace
}  // namespace k7r::shell
