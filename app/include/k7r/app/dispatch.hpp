// The one entry point for the pages' commands, and the conversion of every command's result
// into the page's JSON reply.
#pragma once

#include <string>
#include <vector>

#include "k7r/app/app_error.hpp"
#include "k7r/app/device.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::app {

// "1.0.0 (13308438327.26)": the application version and the build identifier.
std::string get_version();

// Runs the command of the request's name from the table (commands.hpp): a synchronous one
// before returning, `update` on the shell's worker pool, returning at once. Any other name,
// compared byte for byte, fails with "command {name} not found".
void dispatch_command(shell::CommandRequest request, const DeviceOps& ops = DeviceOps::core());

// Results as replies: a value becomes its JSON form (none: null), an error its display
// text as a JSON string failure.
void send_reply(shell::Reply& reply, const AppResult<void>& result);
void send_reply(shell::Reply& reply, const AppResult<std::vector<std::string>>& result);
void send_reply(shell::Reply& reply, const std::string& result);
void send_reply(shell::Reply& reply, const shell::Status& result);

}  // namespace k7r::app
