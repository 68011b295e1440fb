#include "page_recovery.hpp"

#include <cstdio>
#include <utility>

#include "k7r/shell/shell.hpp"

namespace k7r::shell {
namespace {

void log_failure(const Window& window, const PageProcessFailure& failure, const char* outcome) {
  std::fprintf(stderr, "the web view of the window \"%s\": its %s; %s\n", window.label().c_str(),
               failure.reason.c_str(), outcome);
  std::fflush(stderr);
}

}  // namespace

std::string page_given_up_text(bool busy) {
  std::string text =
      "The window can no longer show its page: the web engine that draws it failed " +
      std::to_string(MAX_PAGE_RELOADS) + " times within " +
      std::to_string(PAGE_RELOAD_PERIOD.count()) + " seconds.";
  if (busy) {
    return text +
           " The update of the speaker goes on. Do not close the program or unplug the speaker: "
           "the window shows the update's result when it has ended.";
  }
  return text + " Close the program and start it again.";
}

std::string engine_busy_text() {
  return "The web engine that draws the program's windows has stopped. The update of the speaker "
         "goes on. Do not close the program or unplug the speaker: the program closes by itself "
         "when the update has ended.";
}

bool PageReloadBudget::take(Clock::time_point now) {
  while (!reloads_.empty() && now - reloads_.front() >= PAGE_RELOAD_PERIOD) reloads_.pop_front();
  if (reloads_.size() >= static_cast<std::size_t>(MAX_PAGE_RELOADS)) return false;
  reloads_.push_back(now);
  return true;
}

void PageRecovery::lost(Window& window, const PageProcessFailure& failure) {
  const bool busy = driver_.busy();
  switch (failure.loss) {
    case PageProcessLoss::EngineExited:
      engine_gone(window, failure, busy);
      return;
    case PageProcessLoss::Unresponsive:
      // Reloading would end the page's work and the update's screen with it; a busy machine
      // makes a renderer late, and the engine reports it again if it stays so.
      if (busy) {
        log_failure(window, failure, "left alone while the update runs");
        return;
      }
      reload_or_give_up(window, failure, busy);
      return;
    case PageProcessLoss::ContentExited:
      reload_or_give_up(window, failure, busy);
      return;
  }
}

void PageRecovery::reload_or_give_up(Window& window, const PageProcessFailure& failure, bool busy) {
  if (engine_gone_) return;
  PageReloadBudget& budget = budgets_[&window];
  if (budget.take(driver_.now())) {
    log_failure(window, failure, "its page is loaded again");
    driver_.reload(window);
    return;
  }
  log_failure(window, failure, "its page is not loaded again");
  driver_.show_message(page_given_up_text(busy), [] {});
  if (!busy) return;
  // Once the update has ended the page is tried once more, with a budget of its own, so that
  // the window shows the result when the engine can draw it again.
  when_idle([this, &window] {
    if (engine_gone_) return;
    budgets_[&window].reset();
    budgets_[&window].take(driver_.now());
    driver_.reload(window);
  });
}

void PageRecovery::engine_gone(Window& window, const PageProcessFailure& failure, bool busy) {
  // Every view reports the one engine they share: the first report is enough.
  if (engine_gone_) return;
  engine_gone_ = true;
  log_failure(window, failure,
              busy ? "the program ends when the update is done" : "the program ends");
  if (!busy && driver_.exit(1)) return;
  // Refused: an update is writing. It runs to its end, then the program ends.
  // The exit is asked again until it goes ahead; this takes the timer over from any page
  // that waited for the update to reload.
  driver_.show_message(engine_busy_text(), [] {});
  idle_tasks_.clear();
  driver_.repeat(BUSY_POLL_INTERVAL, [this] {
    if (!driver_.exit(1)) return true;
    std::fprintf(stderr, "The update is done; the program ends as its web engine is gone.\n");
    std::fflush(stderr);
    return false;
  });
}

void PageRecovery::when_idle(std::function<void()> then) {
  idle_tasks_.push_back(std::move(then));
  if (idle_tasks_.size() > 1) return;
  driver_.repeat(BUSY_POLL_INTERVAL, [this] {
    if (driver_.busy()) return true;
    auto tasks = std::move(idle_tasks_);
    idle_tasks_.clear();
    for (auto& task : tasks) task();
    return false;
  });
}

}  // namespace k7r::shell
