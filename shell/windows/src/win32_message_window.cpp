/*
 * Turns the messages of one message-only window into calls: a posted drain message runs the shared
 * queue's tasks, WM_HOTKEY goes to the hot key handler, and a single timer drives the current
 * tick. start() comes before the rest, because the wake-up and the timer both need the window it
 * makes. The wake-up reads the atomic copy of the handle, so that it can be called while another
 * thread owns the window.
 */
#include "win32_message_window.hpp"

#include <utility>

#include "win32_text.hpp"
#include "win32_window_owner.hpp"

namespace k7r::shell::windows {
namespace {

constexpr UINT DRAIN_MESSAGE = WM_APP + 1;
constexpr UINT_PTR REPEAT_TIMER = 1;
constexpr const wchar_t* MESSAGE_CLASS = L"K7RUiQueue";

}  // namespace

Expected<void, std::string> MessageWindow::start() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &MessageWindow::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = MESSAGE_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return unexpected("the message window cannot be registered: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  window_.reset(CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) {
    return unexpected("the message window cannot be created: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  // Set once the window exists: until then a wake-up finds null and returns false instead of
  // posting.
  target_ = window_.get();
  return {};
}

UiQueue::Wake MessageWindow::wake() {
  return [this] {
    // PostMessageW without a window would post to the calling thread instead.
    HWND target = target_;
    return target != nullptr && PostMessageW(target, DRAIN_MESSAGE, 0, 0) != FALSE;
  };
}

// SetTimer with the same window and id replaces the running timer, so the new interval counts from
// this call and the old tick is dropped.
void MessageWindow::repeat(UINT interval_ms, std::function<bool()> tick) {
  tick_ = std::move(tick);
  SetTimer(window_.get(), REPEAT_TIMER, interval_ms, nullptr);
}

LRESULT CALLBACK MessageWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                 LPARAM lparam) {
  auto* self = window_owner<MessageWindow>(window, message, lparam);
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // A window procedure is a module boundary: nothing thrown leaves it (the queue catches what
  // its tasks throw).
  try {
    if (message == DRAIN_MESSAGE) {
      self->queue_->drain();
      return 0;
    }
    if (message == WM_HOTKEY && self->hot_key_handler_) {
      self->hot_key_handler_(static_cast<int>(wparam));
      return 0;
    }
    if (message == WM_TIMER && wparam == REPEAT_TIMER) {
      // Held here while it runs: the tick may start the next timer, which replaces it.
      auto tick = std::exchange(self->tick_, nullptr);
      const bool again = tick && tick();
      // A filled tick_ means the tick called repeat(): the new timer stays, whatever the old tick
      // returned. If a tick throws, it is not put back, and the next WM_TIMER finds none and kills
      // the timer.
      if (self->tick_) return 0;
      if (again) {
        self->tick_ = std::move(tick);
      } else {
        KillTimer(window, REPEAT_TIMER);
      }
      return 0;
    }
  } catch (...) {
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace k7r::shell::windows
