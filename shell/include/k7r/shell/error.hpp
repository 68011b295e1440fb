// The shell's own error, and the refusals every backend gives for the same reason.
#pragma once

#include <string>

#include "k7r/expected.hpp"

namespace k7r::shell {

// Its text is shown as it stands.
struct ShellError {
  std::string message;
};

using Status = Expected<void, ShellError>;

// A request that needs the event loop after it has ended.
inline ShellError loop_ended_error() { return {"the event loop has ended"}; }
// A request for a window that has been closed.
inline ShellError window_closed_error() { return {"the window has been closed"}; }

}  // namespace k7r::shell
