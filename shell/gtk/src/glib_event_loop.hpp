// The backend's event loop and its phase: built, then running, then ended for good.
#pragma once

#include <glib.h>

#include <atomic>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {

class EventLoop {
 public:
  enum class Phase { Building, Running, Ended };

  EventLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

  // Any thread.
  Phase phase() const { return phase_; }
  bool running() const { return phase_ == Phase::Running; }
  bool ended() const { return phase_ == Phase::Ended; }

  // UI thread: the phase becomes Running; run() then turns the loop until quit().
  void start() { phase_ = Phase::Running; }
  void run() { g_main_loop_run(loop_.get()); }
  // Ends run(); the program's exit status becomes `code`.
  void quit(int code) {
    exit_code_ = code;
    g_main_loop_quit(loop_.get());
  }
  void end() { phase_ = Phase::Ended; }
  int exit_code() const { return exit_code_; }

 private:
  GMainLoopPtr loop_;
  std::atomic<Phase> phase_ = Phase::Building;
  int exit_code_ = 0;
};

}  // namespace k7r::shell::gtk
