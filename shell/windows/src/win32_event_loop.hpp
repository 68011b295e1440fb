// The backend's event loop and its phase: built, then running, then ended for good.
#pragma once

#include <windows.h>

#include <atomic>

namespace k7r::shell::windows {

class EventLoop {
 public:
  enum class Phase { Building, Running, Ended };

  // Any thread.
  bool running() const { return phase_ == Phase::Running; }
  bool ended() const { return phase_ == Phase::Ended; }

  // UI thread: the phase becomes Running; run() then dispatches messages until quit().
  void start() { phase_ = Phase::Running; }
  void run() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Ends run(); the program's exit status becomes `code`.
  void quit(int code) {
    exit_code_ = code;
    PostQuitMessage(code);
  }
  void end() { phase_ = Phase::Ended; }
  int exit_code() const { return exit_code_; }

 private:
  std::atomic<Phase> phase_ = Phase::Building;
  int exit_code_ = 0;
};

}  // namespace k7r::shell::windows
