// Runs the application's code where nothing thrown may go further (a hook, a shortcut's handler,
// a task on the UI thread or a worker, a command): what was thrown is told on one line of
// standard error, "<who> ended with an exception: <what>", never hidden and never let unwind
// through the toolkit's frames.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace k7r::shell {

// One whole line on standard error, flushed.
inline void report_exception(std::string_view who, std::string_view what) {
  std::string line(who);
  line += " ended with an exception";
  if (!what.empty()) {
    line += ": ";
    line += what;
  }
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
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
