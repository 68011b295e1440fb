// Sleep, shutdown, idle and the lid switch held off through the login manager's inhibitor lock
// on the system bus (mode "block"): the lock lasts while the file descriptor it hands out stays
// open.
#pragma once

#include <string>

#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

// Any thread; waits for the system bus and the login manager's answer, 3 s at most for the
// connection, its handshake and the call together, however silent the bus. `who` names the
// program and `why` says what it is doing, as the desktop shows them to a user who asks to
// suspend or shut down.
SessionInhibition inhibit_with_logind(const std::string& who, const std::string& why);

}  // namespace k7r::shell::gtk
