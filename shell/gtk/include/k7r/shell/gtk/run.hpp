// The GTK 3 + WebKitGTK 4.1 backend's entry point.
#pragma once

#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

// Builds the windows of the configuration in table order, runs the setup hook and then the
// event loop on the calling thread (which becomes the UI thread), and returns the process's
// exit status: the code a page passed to exit(), 0 when the last window closed, or 1 after
// a fatal start-up error ("error while building the application: ..." on standard error).
// GTK is given no arguments: the display comes from the environment alone.
int run(Config config, Hooks hooks, StateRegistry states);

}  // namespace k7r::shell::gtk
