// Runs the application's code where nothing thrown may go further (a hook, a shortcut's handler,
// a task on the UI thread or a worker, a command): what was thrown is told on one line of
// standard output, where every diagnostic line of the program goes, "<who> ended with an
// exception: <what>", never hidden and never let unwind through the toolkit's frames.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "k7r/output.hpp"

namespace k7r::shell {

// One whole line on standard output.
inline void report_exception(std::string_view who, std::string_view what) {
  std::string line(who);
  line += " ended with an exception";
  if (!what.empty()) {
    line += ": ";
    line += what;
  }
  write_line(line);
}

// False when the task threw.
inline bool run_reported(const std::function<void()>& task, std::string_view who) {
  try {
    task();
    return true;
  } catch (const std::exception& error) {
    report_exception(who, error.what());
  } catch (...) {
    report_exception(who, {});
  }
  return false;
}

}  // namespace k7r::shell
