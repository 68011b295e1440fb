// Global shortcut registration shared by the update's quit keys and the browser-key guard:
// a failure is written as a line and never stops the caller.
#pragma once

#include <functional>
#include <string_view>

#include "k7r/shell/shell.hpp"

namespace k7r::app::detail {

// "Error registering shortcut {shortcut}: {error}" on failure.
void register_shortcut(shell::Application& app, std::string_view shortcut,
                       std::function<void()> handler);
// "Error unregistering shortcut {shortcut}: {error}" on failure.
void unregister_shortcut(shell::Application& app, std::string_view shortcut);

}  // namespace k7r::app::detail
