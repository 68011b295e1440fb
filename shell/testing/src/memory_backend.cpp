#include "k7r/shell/testing/memory_backend.hpp"

#include <utility>

#include "k7r/shell/page_address.hpp"

namespace k7r::shell::testing {

MemoryWindow::MemoryWindow(MemoryBackend& backend, WindowConfig config)
    : Window(config.label),
      backend_(backend),
      address_(page_address(config.page)),
      size_(config.size),
      visible_(config.visible) {}

Status MemoryWindow::show_impl() {
  visible_ = true;
  return {};
}

Status MemoryWindow::queue_close_impl() {
  if (!backend_.post([this] {
        if (!closed_) backend_.request_close(*this);
      })) {
    return unexpected(loop_ended_error());
  }
  return {};
}

Status MemoryWindow::set_inner_size_impl(LogicalSize size) {
  size_ = size;
  return {};
}

MemoryBackend::MemoryBackend(Config config, Hooks hooks)
    : BackendBase(std::move(config), std::move(hooks)) {
  ui()->set_wake([this] {
    {
      std::lock_guard lock(mutex_);
      wake_ = true;
    }
    woken_.notify_one();
    return true;
  });
}

MemoryBackend::~MemoryBackend() { end(); }

Expected<void, std::string> MemoryBackend::build_impl() {
  for (const auto& window_config : config().windows) {
    auto window = std::make_unique<MemoryWindow>(*this, window_config);
    MemoryWindow& made = *window;
    add_window(std::move(window));
    if (made.visible()) report_focus(made, true);
  }
  return {};
}

void MemoryBackend::run_loop_impl() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      woken_.wait(lock, [this] { return wake_ || quit_; });
      if (quit_) return;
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
  if (!window_event(window, WindowEventKind::CloseRequested)) destroy(window);
}

void MemoryBackend::destroy(Window& window) {
  auto& memory_window = static_cast<MemoryWindow&>(window);
  if (memory_window.closed_) return;
  memory_window.closed_ = true;
  window_destroyed(window);
}

void MemoryBackend::open_address_impl(const std::string&,
                                      std::function<void(Expected<void, std::string>)> done) {
  post([done = std::move(done)] { done({}); });
}

std::optional<nlohmann::json> MemoryBackend::query_window_impl(Window& window, WindowQuery) {
  return window.label();
}

}  // namespace k7r::shell::testing
