// What the shell does when a web view loses its page's process, on the in-memory backend (the
// test plays the engine): the page loaded again within a budget, then given up with a message;
// an application that is busy kept running and its page tried again once it is not; an
// unresponsive page left alone while busy; the engine's own end deferred until the work is done.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "k7r/shell/testing/memory_backend.hpp"
#include "page_address.hpp"
#include "page_recovery.hpp"

namespace k7r::shell {
namespace {

using testing::MemoryBackend;
using testing::MemoryWindow;

using Clock = PageReloadBudget::Clock;

TEST(PageReloadBudget, AllowsThreeReloadsWithinThirtySeconds) {
  PageReloadBudget budget;
  const Clock::time_point start{};
  EXPECT_TRUE(budget.take(start));
  EXPECT_TRUE(budget.take(start + std::chrono::seconds(10)));
  EXPECT_TRUE(budget.take(start + std::chrono::seconds(20)));
  EXPECT_FALSE(budget.take(start + std::chrono::seconds(29)));
  // The first has left the period: one more fits, and the refused one was not counted.
  EXPECT_TRUE(budget.take(start + std::chrono::seconds(30)));
  EXPECT_FALSE(budget.take(start + std::chrono::seconds(31)));
}

// Runs `body` on the loop of an in-memory backend with one window "main", whose application is
// busy while `busy` says so; returns the program's exit status.
struct LoopRun {
  bool busy = false;
  std::function<void(MemoryBackend&, MemoryWindow&)> body;

  int operator()() {
    Config config;
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.size = {800, 500};
    config.windows = {main};
    MemoryBackend* backend = nullptr;
    Hooks hooks;
    hooks.busy = [this](Application&) { return busy; };
    hooks.run_event = [this](Application&, RunEvent& event) {
      if (busy) event.refuse();
    };
    hooks.setup = [&](Application&) -> Expected<void, std::string> {
      backend->post([&] {
        body(*backend, *backend->built_windows().front());
        if (!backend->quitting()) backend->exit(0);
      });
      return {};
    };
    MemoryBackend memory(config, hooks);
    backend = &memory;
    return memory.run();
  }
};

const PageProcessFailure CRASHED{PageProcessLoss::ContentExited, "web process crashed"};
const PageProcessFailure UNRESPONSIVE{PageProcessLoss::Unresponsive, "web process is unresponsive"};
const PageProcessFailure ENGINE_GONE{PageProcessLoss::EngineExited, "browser process exited"};

TEST(PageRecovery, ThePageIsLoadedAgainThreeTimesThenGivenUpWithAMessage) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy" : "idle");
    LoopRun run{.busy = busy, .body = {}};
    run.body = [&](MemoryBackend& backend, MemoryWindow& main) {
      const std::string shown = main.address();
      for (int loss = 1; loss <= 3; ++loss) backend.report_process_lost(main, CRASHED);
      EXPECT_EQ(main.reloads(), 3);
      EXPECT_EQ(main.address(), shown);
      EXPECT_TRUE(backend.messages().empty());

      backend.report_process_lost(main, CRASHED);
      EXPECT_EQ(main.reloads(), 3);
      ASSERT_EQ(backend.messages().size(), 1u);
      EXPECT_EQ(backend.messages().back(), page_given_up_text(busy));
      // Busy: the page is tried again once the work has ended, and only then.
      EXPECT_EQ(backend.tick_timer(), busy);
      EXPECT_EQ(main.reloads(), 3);
      run.busy = false;
      backend.tick_timer();
      EXPECT_EQ(main.reloads(), busy ? 4 : 3);
      EXPECT_FALSE(backend.tick_timer());
    };
    EXPECT_EQ(run(), 0);
  }
}

TEST(PageRecovery, AnUnresponsivePageIsLeftAloneWhileBusyAndLoadedAgainOtherwise) {
  LoopRun run{.busy = true, .body = {}};
  run.body = [&](MemoryBackend& backend, MemoryWindow& main) {
    backend.report_process_lost(main, UNRESPONSIVE);
    EXPECT_EQ(main.reloads(), 0);
    run.busy = false;
    backend.report_process_lost(main, UNRESPONSIVE);
    EXPECT_EQ(main.reloads(), 1);
    EXPECT_TRUE(backend.messages().empty());
  };
  EXPECT_EQ(run(), 0);
}

TEST(PageRecovery, ThePageOfAnotherAddressIsReplacedByTheConfiguredOne) {
  LoopRun run;
  run.body = [&](MemoryBackend& backend, MemoryWindow& main) {
    backend.navigate(main, "about:blank");
    backend.report_process_lost(main, CRASHED);
    EXPECT_EQ(main.address(), page_address("index.html"));
  };
  EXPECT_EQ(run(), 0);
}

TEST(PageRecovery, TheEngineGoneEndsTheProgramAtOnceOrOnceTheWorkIsDone) {
  LoopRun idle;
  idle.body = [&](MemoryBackend& backend, MemoryWindow& main) {
    backend.report_process_lost(main, ENGINE_GONE);
    EXPECT_TRUE(backend.messages().empty());
  };
  EXPECT_EQ(idle(), 1);

  LoopRun busy{.busy = true, .body = {}};
  busy.body = [&](MemoryBackend& backend, MemoryWindow& main) {
    backend.report_process_lost(main, ENGINE_GONE);
    backend.report_process_lost(main, ENGINE_GONE);  // every view reports it
    ASSERT_EQ(backend.messages(), std::vector<std::string>{engine_busy_text()});
    // No page is loaded again once the engine has gone.
    backend.report_process_lost(main, CRASHED);
    EXPECT_EQ(main.reloads(), 0);
    EXPECT_TRUE(backend.tick_timer());
    busy.busy = false;
    EXPECT_FALSE(backend.tick_timer());
  };
  EXPECT_EQ(busy(), 1);
}

}  // namespace
}  // namespace k7r::shell
