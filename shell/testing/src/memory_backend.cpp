/*
 * Runs a backend on a loop that sleeps on a condition variable until it is woken or told to quit,
 * then drains the UI queue. What the test reports goes up to the base as window events, and the
 * base comes back down through the _impl overrides. Only the wake and quit flags are guarded by
 * the mutex; windows, messages, key grabs and the timer are used without it, so they belong to the
 * UI thread.
 */
#include "k7r/shell/testing/memory_backend.hpp"

#include <algorithm>
#include <utility>

#include "page_address.hpp"

namespace k7r::shell::testing {

MemoryWindow::MemoryWindow(MemoryBackend& backend, WindowConfig config)
    : BackendWindow(config.label),
      backend_(backend),
      address_(page_address(config.page)),
      size_(config.size),
      visible_(config.visible) {}

Status MemoryWindow::show_impl() {
  visible_ = true;
  return {};
}

void MemoryWindow::close_impl() { backend_.request_close(*this); }

Status MemoryWindow::set_inner_size_impl(LogicalSize size) {
  size_ = size;
  return {};
}

MemoryBackend::MemoryBackend(Config config, Hooks hooks)
    : BackendBase(std::move(config), std::move(hooks)) {
  ui()->set_wake([this] {
    {
      // Set under the lock, or a wake falling between the loop's check and its sleep would be
      // lost.
      std::lock_guard lock(mutex_);
      wake_ = true;
    }
    woken_.notify_one();
    return true;
  });
  use_key_grabs(keys_);
}

// Shuts down while this class's overrides, mutex and condition variable still exist; in the base
// destructor they are gone.
MemoryBackend::~MemoryBackend() { shut_down(); }

std::unique_ptr<BackendWindow> MemoryBackend::new_window_impl(const WindowConfig& config) {
  return std::make_unique<MemoryWindow>(*this, config);
}

Expected<void, std::string> MemoryBackend::make_window_impl(Window& window) {
  auto& made = static_cast<MemoryWindow&>(window);
  if (made.visible()) report_focus(made, true);
  return {};
}

void MemoryBackend::run_loop_impl() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      woken_.wait(lock, [this] { return wake_ || quit_; });
      // Quit wins over a pending wake, so tasks still queued are not drained here.
      if (quit_) return;
      // Cleared before draining: a task posted during the drain sets it again and earns another
      // turn.
      wake_ = false;
    }
    ui()->drain();
  }
}

void MemoryBackend::quit_loop_impl(int) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  woken_.notify_one();
}

void MemoryBackend::report_focus(Window& window, bool gained) {
  window_event(window, gained ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
}

void MemoryBackend::request_close(Window& window) {
  // A true result means the close was refused.
  if (!window_event(window, WindowEventKind::CloseRequested)) destroy(window);
}

void MemoryBackend::destroy(Window& window) {
  auto& memory_window = static_cast<MemoryWindow&>(window);
  if (memory_window.closed_) return;
  // Set before the base is told, so a nested destroy() returns early and the loss is reported
  // once.
  memory_window.closed_ = true;
  window_destroyed(window);
}

Expected<void, KeyGrabRefusal> MemoryKeys::grab(int id, const Accelerator& accelerator) {
  if (std::find(taken_.begin(), taken_.end(), accelerator) != taken_.end()) {
    return unexpected(KeyGrabRefusal{KeyGrabRefusal::Kind::Taken, {}});
  }
  grabbed_.emplace(id, accelerator);
  return {};
}

bool MemoryBackend::press(std::string_view accelerator) {
  const auto parsed = parse_accelerator(accelerator);
  if (!parsed) return false;
  for (const auto& [id, grabbed] : keys_.grabbed_) {
    if (grabbed != parsed.value()) continue;
    // Returns without advancing the iterator, as the press may have changed the map.
    shortcut_pressed(id);
    return true;
  }
  return false;
}

void MemoryBackend::take_elsewhere(std::string_view accelerator) {
  if (auto parsed = parse_accelerator(accelerator)) keys_.taken_.push_back(parsed.value());
}

void MemoryBackend::open_address_impl(const std::string&,
                                      std::function<void(Expected<void, std::string>)> done) {
  // Posted rather than called, so the answer comes on a later loop turn.
  post([done = std::move(done)] { done({}); });
}

void MemoryBackend::load_page_impl(Window& window, const std::string& address) {
  auto& memory_window = static_cast<MemoryWindow&>(window);
  memory_window.address_ = address;
  memory_window.reloads_ += 1;
}

void MemoryBackend::navigate(Window& window, std::string address) {
  static_cast<MemoryWindow&>(window).address_ = std::move(address);
}

bool MemoryBackend::quitting() {
  std::lock_guard lock(mutex_);
  return quit_;
}

void MemoryBackend::show_message_impl(const std::string& text, std::function<void()> dismissed) {
  messages_.push_back(text);
  dismissed_ = std::move(dismissed);
}

void MemoryBackend::dismiss_message() {
  // Emptied before the call, so a callback that shows another message keeps the new one's
  // callback.
  if (auto dismissed = std::exchange(dismissed_, nullptr)) dismissed();
}

void MemoryBackend::repeat_impl(std::chrono::milliseconds, std::function<bool()> tick) {
  tick_ = std::move(tick);
  ++timers_;
}

bool MemoryBackend::tick_timer() {
  if (!tick_) return false;
  // Copied because the tick may replace tick_ while it runs. If timers_ is 1 and the tick starts
  // another timer, it becomes 2, so even a false result leaves the new tick in place.
  const auto tick = tick_;
  const int timer = timers_;
  // A tick that started the next timer keeps that one.
  if (!tick() && timers_ == timer) tick_ = nullptr;
  return static_cast<bool>(tick_);
}

std::optional<nlohmann::json> MemoryBackend::query_window_impl(Window& window, WindowQuery) {
  return window.label();
}

}  // namespace k7r::shell::testing
