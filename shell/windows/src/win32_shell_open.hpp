// Hands an address to the system's default handler (browser, mail program).
#pragma once

#include <functional>
#include <string>

namespace k7r::shell::windows {

// Opens `address` with ShellExecuteExW on a short-lived thread of its own (the call can block
// on a slow handler) and calls `done` there with the system's reason, empty on success.
void open_address(std::string address, std::function<void(std::string error)> done);

}  // namespace k7r::shell::windows
