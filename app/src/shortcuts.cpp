/*
 * Passes one shortcut to the shell application or withdraws it, and turns a failed result into an
 * output line, so both functions return nothing for the caller to test.
 */
#include "shortcuts.hpp"

#include <string>

#include "k7r/output.hpp"

namespace k7r::app::detail {

void register_shortcut(shell::Application& app, std::string_view shortcut,
                       std::function<void()> handler) {
  if (auto done = app.register_shortcut(shortcut, std::move(handler)); !done) {
    // The view is copied into a string because + does not join a string and a string_view here.
    write_line("Error registering shortcut " + std::string(shortcut) + ": " + done.error().message);
  }
}

void unregister_shortcut(shell::Application& app, std::string_view shortcut) {
  if (auto done = app.unregister_shortcut(shortcut); !done) {
    write_line("Error unregistering shortcut " + std::string(shortcut) + ": " +
               done.error().message);
  }
}

}  // namespace k7r::app::detail
