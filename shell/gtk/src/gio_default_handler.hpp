// Addresses the pages open, handed to the system's default handler for their scheme (GIO).
#pragma once

#include <functional>
#include <string>

#include "k7r/expected.hpp"

namespace k7r::shell::gtk {

// `done` runs on the UI thread with the reason when the address could not be opened.
void open_in_default_handler(const std::string& address,
                             std::function<void(Expected<void, std::string>)> done);

}  // namespace k7r::shell::gtk
