// Sleep, shutdown and the end of the session held off on Windows while an update writes: the UI
// thread asks the system to stay awake (a request the system keeps per thread, so it is made and
// withdrawn on that one thread, whichever thread takes or gives back a hold), and the program's
// windows refuse the end of the session (WM_QUERYENDSESSION answered FALSE) with the reason
// shown on the shutdown screen.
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
  // UI thread, once no hold can be given back any more (the workers have finished): what is
  // still held is given back.
  ~SessionEndGuard();

  // Any thread; the result may be destroyed on any thread.
  SessionInhibition hold(std::string_view reason);
  // UI thread: the answer to WM_QUERYENDSESSION.
  bool allows_end() const { return holds_ == 0; }

 private:
  class Hold;

  // UI thread. The first hold asks the system; false when it refuses (nothing is held then).
  bool take(const std::wstring& reason);
  // UI thread. The last hold withdraws the request.
  void give_back();

  std::shared_ptr<UiQueue> ui_;
  std::function<std::vector<HWND>()> live_windows_;
  int holds_ = 0;  // UI thread
};

}  // namespace k7r::shell::windows
