#include "win32_session_end_guard.hpp"

#include <memory>
#include <utility>

#include "win32_text.hpp"

namespace k7r::shell::windows {

// One hold, taken: the system stays awake and the windows refuse the end of the session until
// it is destroyed, on any thread.
class SessionEndGuard::Hold final : public SessionInhibitor {
 public:
  explicit Hold(SessionEndGuard& guard) : guard_(guard) {}
  // With the event loop ended, the guard's destructor gives it back.
  ~Hold() override {
    guard_.ui_->run_and_wait([this] { guard_.give_back(); });
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SessionEndGuard& guard_;
};

SessionEndGuard::SessionEndGuard(std::shared_ptr<UiQueue> ui,
                                 std::function<std::vector<HWND>()> live_windows)
    : ui_(std::move(ui)), live_windows_(std::move(live_windows)) {}

SessionEndGuard::~SessionEndGuard() {
  if (holds_ == 0) return;
  holds_ = 1;
  give_back();
}

SessionInhibition SessionEndGuard::hold(std::string_view reason) {
  const std::wstring text = wide(reason);
  bool held = false;
  // With the event loop ended the program is ending: there is nothing left to hold off.
  if (!ui_->run_and_wait([&] { held = take(text); })) {
    return unexpected(ShellError{"the program is ending"});
  }
  if (!held) return unexpected(ShellError{"the system does not keep itself awake on request"});
  return SessionInhibition(std::make_unique<Hold>(*this));
}

bool SessionEndGuard::take(const std::wstring& reason) {
  if (holds_ == 0) {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) return false;
    for (HWND window : live_windows_()) ShutdownBlockReasonCreate(window, reason.c_str());
  }
  ++holds_;
  return true;
}

void SessionEndGuard::give_back() {
  if (holds_ == 0 || --holds_ > 0) return;
  for (HWND window : live_windows_()) ShutdownBlockReasonDestroy(window);
  SetThreadExecutionState(ES_CONTINUOUS);
}

}  // namespace k7r::shell::windows
