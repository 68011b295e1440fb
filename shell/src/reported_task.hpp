// Runs a task where nothing thrown may go further (a worker, the UI thread's queue): what was
// thrown is told on a line "<who> ended with an exception: <what>", not hidden.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "k7r/output.hpp"

namespace k7r::shell {

inline void run_reported(const std::function<void()>& task, std::string_view who) {
  try {
    task();
  } catch (const std::exception& error) {
    write_line(std::string(who) + " ended with an exception: " + error.what());
  } catch (...) {
    write_line(std::string(who) + " ended with an exception");
  }
}

}  // namespace k7r::shell
