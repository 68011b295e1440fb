// Sleep, shutdown and idle held off through the login manager's inhibitor lock on the system
// bus (mode "block"): the lock lasts while the file descriptor it hands out stays open.
#pragma once

#include <string>

#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

// Any thread; waits for the login manager's answer (a few seconds at most). `who` names the
// program and `why` says what it is doing, as the desktop shows them to a user who asks to
// suspend or shut down.
SessionInhibition inhibit_with_logind(const std::string& who, const std::string& why);

}  // namespace k7r::shell::gtk
