/*
 * Reacts to the shell's window and run events. While the main window has focus, the browser
 * shortcuts are taken over and passed to the page as events; while an update runs, requests to
 * close or exit are refused. A page that finishes loading is told the state of the update.
 */
#include <string>

#include "../shortcuts.hpp"
#include "k7r/app/device.hpp"
#include "k7r/app/main.hpp"
#include "k7r/output.hpp"

namespace k7r::app {

void block_browser_shortcuts(shell::Application& app) {
  for (auto shortcut : BROWSER_SHORTCUTS) {
    // The handler owns its own copy of the text; the application outlives every handler.
    detail::register_shortcut(app, shortcut, [&app, text = std::string(shortcut)] {
      if (auto sent = app.emit(SHORTCUT_EVENT, text); !sent) {
        write_line("Error emitting shortcut event: " + sent.error().message);
      }
    });
  }
}

// Must go through the same list as block_browser_shortcuts(), or a combination would stay
// registered after the focus is lost.
void unblock_browser_shortcuts(shell::Application& app) {
  for (auto shortcut : BROWSER_SHORTCUTS) detail::unregister_shortcut(app, shortcut);
}

void on_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event) {
  // The splash window's events end here, so closing it is not refused and its focus leaves the
  // shortcuts alone.
  if (window.label() != MAIN_WINDOW) return;
  switch (event.kind()) {
    case shell::WindowEventKind::FocusGained:
      block_browser_shortcuts(app);
      break;
    case shell::WindowEventKind::FocusLost:
      unblock_browser_shortcuts(app);
      break;
    case shell::WindowEventKind::CloseRequested:
      if (update_running(app)) event.refuse();
      break;
    case shell::WindowEventKind::PageLoaded:
      tell_update_state(app);
      break;
    case shell::WindowEventKind::Destroyed:
      break;
  }
}

// Before the first update there is nothing to tell. A page loaded at 40 percent gets the status
// "running" with progress 40, and one loaded after the end gets the result.
void tell_update_state(shell::Application& app) {
  const auto* state = app.state<UpdateState>();
  if (state == nullptr || state->outcome.load() == UpdateOutcome::None) return;
  if (auto sent = app.emit(UPDATE_STATE_EVENT, update_state_payload(*state)); !sent) {
    write_line("Error emitting the update's state: " + sent.error().message);
  }
}

bool update_running(const shell::Application& app) {
  const auto* state = app.state<UpdateState>();
  return state != nullptr && state->busy();
}

// Covers a request to exit that does not come through closing the main window.
void on_run_event(shell::Application& app, shell::RunEvent& event) {
  if (event.kind() == shell::RunEventKind::ExitRequested && update_running(app)) event.refuse();
}

}  // namespace k7r::app
