// The Windows backend (WebView2 + Win32) of the platform layer.
#pragma once

#include "k7r/shell/shell.hpp"

namespace k7r::shell::windows {

// Builds the windows in table order, runs the set-up hook, then the event loop; returns the
// process's exit status. A fatal start-up error (no web view runtime, a window that cannot be
// made, a failed set-up hook) writes "error while building the application: …" to standard
// error and returns 1. Call on the thread that is to be the UI thread.
int run(Config config, Hooks hooks, StateRegistry states);

}  // namespace k7r::shell::windows
