/*
 * Runs tasks from any thread on the UI thread. post() appends to a locked list and posts a drain
 * message to a message-only window, whose procedure takes the whole list and runs it in order with
 * the lock released. run_and_wait() builds on post() and blocks on a promise. start() must succeed
 * before post() accepts anything, and end() closes the queue for good.
 */
#include "win32_ui_queue.hpp"

#include <future>
#include <utility>

#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

constexpr UINT DRAIN_MESSAGE = WM_APP + 1;
constexpr const wchar_t* QUEUE_CLASS = L"K7RUiQueue";

}  // namespace

Expected<void, std::string> UiQueue::start() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &UiQueue::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = QUEUE_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return unexpected("the message window cannot be registered: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  window_.reset(CreateWindowExW(0, QUEUE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) {
    return unexpected("the message window cannot be created: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  return {};
}

bool UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_ || !window_) return false;
  tasks_.push_back(std::move(task));
  // One message serves all tasks queued before the drain: three posts in a row send it once. If
  // PostMessageW fails, the flag stays false and the next post() tries again.
  if (!drain_posted_) {
    drain_posted_ = PostMessageW(window_.get(), DRAIN_MESSAGE, 0, 0) != FALSE;
  }
  return true;
}

bool UiQueue::run_and_wait(const std::function<void()>& fn) {
  // Waiting here would deadlock, since this is the thread that drains the list. The function
  // therefore runs directly, ahead of tasks already queued.
  if (on_ui_thread()) {
    {
      // The lock covers the check alone: fn may call post(), which takes the same non-recursive
      // mutex.
      std::lock_guard lock(mutex_);
      if (ended_) return false;
    }
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<bool>>();
  auto finished = done->get_future();
  // A task dropped at the end (never run) breaks the promise: the waiter is released too.
  auto posted = post([&fn, done] {
    fn();
    done->set_value(true);
  });
  if (!posted) return false;
  try {
    return finished.get();
  } catch (const std::future_error&) {
    return false;
  }
}

// The flag and the swap share one lock, so a task is either in this last batch or refused. Running
// the batch releases the threads waiting in run_and_wait(); a task that posts from here gets
// false.
void UiQueue::end() {
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    rest.swap(tasks_);
  }
  for (auto& task : rest) task();
}

void UiQueue::drain() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the tasks run: a task that posts another one sends a new message, and the new
    // task waits for the next drain.
    drain_posted_ = false;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

LRESULT CALLBACK UiQueue::window_procedure(HWND window, UINT message, WPARAM wparam,
                                           LPARAM lparam) {
  // WM_NCCREATE brings the pointer given to CreateWindowExW. Messages that arrive before it find
  // null and take the default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<UiQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  // A window procedure is a module boundary: nothing thrown leaves it.
  try {
    if (message == DRAIN_MESSAGE) {
      self->drain();
      return 0;
    }
    if (message == WM_HOTKEY && self->message_handler_) {
      self->message_handler_(message, wparam, lparam);
      return 0;
    }
  } catch (...) {
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace k7r::shell::windows
