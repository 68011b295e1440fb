// Sleep, shutdown and the end of the session held off on Windows while an update writes: the
// writing thread asks the system to stay awake (a request the system keeps per thread), and
// the program's windows refuse the end of the session (WM_QUERYENDSESSION answered FALSE) with
// the reason shown on the shutdown screen.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "k7r/shell/shell.hpp"
#include "ui_queue.hpp"

namespace k7r::shell::windows {

class SessionEndGuard {
 public:
  // The windows that refuse the end of the session are those alive when a hold is taken: what
  // `live_windows` gives on the UI thread.
  SessionEndGuard(std::shared_ptr<UiQueue> ui, std::function<std::vector<HWND>()> live_windows);
  SessionEndGuard(const SessionEndGuard&) = delete;
  SessionEndGuard& operator=(const SessionEndGuard&) = delete;

  // Any thread; the calling thread is the one kept awake, and the result is destroyed on it.
  SessionInhibition hold(std::string_view reason);
  // UI thread: the answer to WM_QUERYENDSESSION.
  bool allows_end() const { return holds_ == 0; }

 private:
  class Hold;

  // UI thread.
  void take(const std::wstring& reason);
  void give_back();

  std::shared_ptr<UiQueue> ui_;
  std::function<std::vector<HWND>()> live_windows_;
  int holds_ = 0;  // UI thread
};

}  // namespace k7r::shell::windows
