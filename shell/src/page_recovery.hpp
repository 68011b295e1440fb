// What the shell does when a web view loses the process that draws its page: a graphics reset
// or a machine short of memory ends the engine's content process, and without help the window
// keeps its last frame for good (an update's bar at its start, no result, no button). The page
// is loaded again, where it learns the application's state afresh; a page that keeps failing is
// given up with a message that says so, and while the application is busy (an update writing
// the speaker) the message says that the work goes on and the program keeps running. One policy
// for every backend: a backend reports what it saw, this decides. UI thread only.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace k7r::shell {

class Window;

// What a backend saw of a web view's processes.
enum class PageProcessLoss {
  ContentExited,  // the process that runs the page ended (crashed, killed, out of memory)
  Unresponsive,   // that process stopped answering for a while
  EngineExited,   // the engine itself ended: no page of the program can be shown again
};

struct PageProcessFailure {
  PageProcessLoss loss = PageProcessLoss::ContentExited;
  // The process and the cause as the engine gives them, for the log ("web process crashed").
  std::string reason;
};

// How often a window's page is loaded again before it is given up: a page that fails at once
// after every load would otherwise keep the engine restarting it for as long as the program runs.
inline constexpr int MAX_PAGE_RELOADS = 3;
inline constexpr std::chrono::seconds PAGE_RELOAD_PERIOD{30};
// How often a busy application is asked whether its work has ended, once a failure waits for it.
inline constexpr std::chrono::milliseconds BUSY_POLL_INTERVAL{200};

// The messages of the policy, as the user reads them.
std::string page_given_up_text(bool busy);
std::string engine_busy_text();

// Whether a window's page may be loaded again now: at most MAX_PAGE_RELOADS times within any
// PAGE_RELOAD_PERIOD.
class PageReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // True, and the reload counted, when one more fits in the period ending at `now`.
  bool take(Clock::time_point now);
  void reset() { reloads_.clear(); }

 private:
  std::deque<Clock::time_point> reloads_;
};

class PageRecovery {
 public:
  // The backend's and the application's part, all on the UI thread.
  struct Driver {
    // True while the application must not be ended (an update in progress).
    std::function<bool()> busy;
    // Loads the window's page again (the page it showed, or its configured one).
    std::function<void(Window&)> reload;
    // Shows a message window, without waiting for the user; `dismissed` runs when it is closed.
    std::function<void(const std::string& text, std::function<void()> dismissed)> show_message;
    // Runs `tick` every `interval` until it returns false (one such timer).
    std::function<void(std::chrono::milliseconds interval, std::function<bool()> tick)> repeat;
    // Ends the program with this status when nothing refuses the exit: true when it goes ahead.
    std::function<bool(int code)> exit;
    std::function<PageReloadBudget::Clock::time_point()> now = PageReloadBudget::Clock::now;
  };

  explicit PageRecovery(Driver driver) : driver_(std::move(driver)) {}

  void lost(Window& window, const PageProcessFailure& failure);

 private:
  void reload_or_give_up(Window& window, const PageProcessFailure& failure, bool busy);
  void engine_gone(Window& window, const PageProcessFailure& failure, bool busy);
  // Runs `then` once the application is no longer busy.
  void when_idle(std::function<void()> then);

  Driver driver_;
  std::map<const Window*, PageReloadBudget> budgets_;
  std::vector<std::function<void()>> idle_tasks_;
  bool engine_gone_ = false;
};

}  // namespace k7r::shell
