#include "win32_session_end_guard.hpp"

#include <memory>
#include <utility>

#include "win32_text.hpp"

namespace k7r::shell::windows {

// One hold: the thread that took it stays awake and the windows refuse the end of the
// session until it is destroyed, on that thread.
class SessionEndGuard::Hold final : public SessionInhibitor {
 public:
  explicit Hold(SessionEndGuard& guard) : guard_(guard) {}
  ~Hold() override {
    guard_.ui_->run_and_wait([this] { guard_.give_back(); });
    SetThreadExecutionState(ES_CONTINUOUS);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SessionEndGuard& guard_;
};

SessionEndGuard::SessionEndGuard(std::shared_ptr<UiQueue> ui,
                                 std::function<std::vector<HWND>()> live_windows)
    : ui_(std::move(ui)), live_windows_(std::move(live_windows)) {}

SessionInhibition SessionEndGuard::hold(std::string_view reason) {
  // Made first, so that whatever follows is given back with it.
  auto held = std::make_unique<Hold>(*this);
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
    return unexpected(ShellError{"the system does not keep itself awake on request"});
  }
  const std::wstring text = wide(reason);
  // With the event loop ended there is no window left to refuse the end of the session.
  ui_->run_and_wait([&] { take(text); });
  return SessionInhibition(std::move(held));
}

void SessionEndGuard::take(const std::wstring& reason) {
  if (holds_++ > 0) return;
  for (HWND window : live_windows_()) ShutdownBlockReasonCreate(window, reason.c_str());
}

void SessionEndGuard::give_back() {
  if (holds_ == 0 || --holds_ > 0) return;
  for (HWND window : live_windows_()) ShutdownBlockReasonDestroy(window);
}

}  // namespace k7r::shell::windows
