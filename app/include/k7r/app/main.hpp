// The application shell's logic: the fixed configuration handed to the platform layer, the
// set-up hook, the splash hand-over and the guards that protect the main window and a
// running update. The platform backend itself is chosen only by the entry point.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/app/bundle_entry.hpp"
#include "k7r/app/window_labels.hpp"
#include "k7r/expected.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::app {

// Addresses that the pages may hand to the system's default handler.
inline constexpr std::string_view LINK_PATTERN = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// Sent to every window when a blocked combination is pressed; the payload is its text.
inline constexpr std::string_view SHORTCUT_EVENT = "shortcut-pressed";

// Combinations on which a web view would find, print, reload, save, open or close windows
// and tabs, navigate the history, open developer tools and the like. Taken away from the
// page while the main window has the focus.
inline constexpr std::array<std::string_view, 89> BROWSER_SHORTCUTS = {"CmdOrCtrl+Shift+B",
                                                                       "Alt+Shift+B",
                                                                       "CmdOrCtrl+D",
                                                                       "CmdOrCtrl+Shift+D",
                                                                       "CmdOrCtrl+Shift+E",
                                                                       "Alt+D",
                                                                       "CmdOrCtrl+E",
                                                                       "Alt+E",
                                                                       "CmdOrCtrl+F",
                                                                       "Alt+F",
                                                                       "CmdOrCtrl+G",
                                                                       "CmdOrCtrl+Shift+G",
                                                                       "CmdOrCtrl+H",
                                                                       "CmdOrCtrl+Shift+I",
                                                                       "Alt+Shift+I",
                                                                       "CmdOrCtrl+J",
                                                                       "CmdOrCtrl+K",
                                                                       "CmdOrCtrl+Shift+K",
                                                                       "CmdOrCtrl+L",
                                                                       "CmdOrCtrl+Shift+L",
                                                                       "CmdOrCtrl+M",
                                                                       "CmdOrCtrl+Shift+M",
                                                                       "CmdOrCtrl+N",
                                                                       "CmdOrCtrl+Shift+N",
                                                                       "CmdOrCtrl+O",
                                                                       "CmdOrCtrl+Shift+O",
                                                                       "CmdOrCtrl+P",
                                                                       "CmdOrCtrl+Shift+P",
                                                                       "CmdOrCtrl+R",
                                                                       "CmdOrCtrl+Shift+R",
                                                                       "CmdOrCtrl+S",
                                                                       "CmdOrCtrl+T",
                                                                       "CmdOrCtrl+Shift+T",
                                                                       "Alt+Shift+T",
                                                                       "CmdOrCtrl+U",
                                                                       "CmdOrCtrl+Shift+U",
                                                                       "CmdOrCtrl+Shift+V",
                                                                       "CmdOrCtrl+W",
                                                                       "CmdOrCtrl+Shift+W",
                                                                       "CmdOrCtrl+Shift+Y",
                                                                       "CmdOrCtrl+0",
                                                                       "CmdOrCtrl+1",
                                                                       "CmdOrCtrl+2",
                                                                       "CmdOrCtrl+3",
                                                                       "CmdOrCtrl+4",
                                                                       "CmdOrCtrl+5",
                                                                       "CmdOrCtrl+6",
                                                                       "CmdOrCtrl+7",
                                                                       "CmdOrCtrl+8",
                                                                       "CmdOrCtrl+9",
                                                                       "CmdOrCtrl+Enter",
                                                                       "CmdOrCtrl+Tab",
                                                                       "CmdOrCtrl+Shift+Tab",
                                                                       "CmdOrCtrl+Backslash",
                                                                       "CmdOrCtrl+[",
                                                                       "CmdOrCtrl+]",
                                                                       "CmdOrCtrl+Shift+Delete",
                                                                       "Alt+ArrowLeft",
                                                                       "Alt+ArrowRight",
                                                                       "Alt+Home",
                                                                       "Shift+Space",
                                                                       "PageDown",
                                                                       "CmdOrCtrl+PageDown",
                                                                       "PageUp",
                                                                       "CmdOrCtrl+PageUp",
                                                                       "Shift+Tab",
                                                                       "F1",
                                                                       "F2",
                                                                       "F3",
                                                                       "F4",
                                                                       "F5",
                                                                       "F6",
                                                                       "F7",
                                                                       "F8",
                                                                       "F9",
                                                                       "F10",
                                                                       "F11",
                                                                       "Shift+F1",
                                                                       "Shift+F2",
                                                                       "Shift+F3",
                                                                       "Shift+F4",
                                                                       "Shift+F5",
                                                                       "Shift+F6",
                                                                       "Shift+F7",
                                                                       "Shift+F8",
                                                                       "Shift+F9",
                                                                       "Shift+F10",
                                                                       "Shift+F11",
                                                                       "Ctrl+F5"};

// ---- Configuration ----

shell::PackageInfo package_info();
// "main" (BASE_WINDOW_SIZE, hidden, fixed size, no maximize button) then "splashscreen"
// (SPLASH_WINDOW_SIZE, frameless, centred, shown at once).
std::vector<shell::WindowConfig> window_table();
// The default window icon: 256 x 256 pixels of 8-bit RGBA.
shell::Icon window_icon();
shell::Config make_config(std::span<const BundleEntry> assets, bool automation);
shell::Hooks make_hooks();
// UpdateState, idle.
shell::StateRegistry make_states();

// ---- Hooks and commands ----

// Sizes the main window from the text scale; runs once before the event loop.
Expected<void, std::string> setup(shell::Application& app);

void block_browser_shortcuts(shell::Application& app);
void unblock_browser_shortcuts(shell::Application& app);

// Only the main window's events count: focus blocks or releases BROWSER_SHORTCUTS, a close
// request is refused while an update runs, and a page that has loaded is told the update's
// state (tell_update_state).
void on_window_event(shell::Application& app, shell::Window& window, shell::WindowEvent& event);
// An exit request is refused while an update runs.
void on_run_event(shell::Application& app, shell::RunEvent& event);
// From the dispatch of an update (its slot claimed, the task perhaps not started yet) until it
// has ended: the shell's `busy` hook.
bool update_running(const shell::Application& app);
// Sends UPDATE_STATE_EVENT with the latest update's state to the pages; nothing before the
// first update.
void tell_update_state(shell::Application& app);

// ---- Start-up ----

// A platform backend's entry: builds the application from the configuration, runs the set-up
// hook and the event loop, and returns the process's exit status. It is given no command-line
// arguments, so none of the toolkit's own options can take effect.
using Runner = std::function<int(shell::Config, shell::Hooks, shell::StateRegistry)>;

// "--automation" allows WebDriver automation, and only when K7R_ALLOW_AUTOMATION=1 is set
// too; every other argument is ignored.
bool automation_requested(int argc, char** argv);

// Assembles everything and hands it to the backend; of the arguments only "--automation" is
// read.
int launch(int argc, char** argv, std::span<const BundleEntry> assets, const Runner& run);

}  // namespace k7r::app
