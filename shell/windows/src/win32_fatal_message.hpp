// A fatal message where the user sees it. A GUI program started from Explorer or the Start
// menu has no console, so its standard error reaches nobody: there the message also goes into
// a message box.
#pragma once

#include <string_view>

namespace k7r::shell::windows {

// The box says what to do when the web view's runtime is missing.
inline constexpr std::string_view RUNTIME_INSTALL_HINT =
    "Install the WebView2 Runtime (Evergreen) from Microsoft, then start the program again.";

// A modal box titled `title` with `text`, when the process has no console; returns once the
// user has dismissed it. UI thread.
void show_fatal_message(std::string_view title, std::string_view text);

}  // namespace k7r::shell::windows
