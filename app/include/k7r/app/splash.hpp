// The hand-over from the splash window to the main window, which the main page asks for once
// it is ready (the page command "close_splashscreen").
#pragma once

#include "k7r/shell/shell.hpp"

namespace k7r::app {

// Queues the splash window's close and shows the main window; either window may be gone.
shell::Status close_splashscreen(shell::Application& app);

}  // namespace k7r::app
