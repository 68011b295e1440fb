// The pages' commands, each written once, in one table: the dispatcher runs a request from it,
// and the tests' lists of names (the fuzz dictionary, the pages' stand-in shell) are checked
// against it (tests/app/command_lists_test.cpp).
#pragma once

#include <span>
#include <string_view>

#include "k7r/app/device.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::app {

struct Command {
  // As the pages send it, compared byte for byte.
  std::string_view name;
  // True: answered before the dispatcher returns. False: started on the shell's worker pool and
  // answered from there.
  bool synchronous;
  // Answers the request's reply once, now or from the task it starts (which takes the request
  // over). Should it throw, the dispatcher answers with the exception's text, through the
  // request's reply if it still holds it.
  void (*run)(shell::CommandRequest& request, const DeviceOps& ops);
};

// Every command the pages can send.
std::span<const Command> commands();

// The command of that exact name, or null.
const Command* find_command(std::string_view name);

}  // namespace k7r::app
