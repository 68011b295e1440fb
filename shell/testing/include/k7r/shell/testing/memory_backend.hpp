// An in-memory backend on the shared backend base: windows without a display and an event loop
// that runs the UI queue, so the lifecycle every backend inherits (start-up checks, window
// events, exit requests, the worker pool, the UI queue) runs here as it does on the real ones.
// The test plays the toolkit: it reports focus changes, close requests and destroyed windows.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend_base.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::shell::testing {

class MemoryBackend;

class MemoryWindow final : public Window {
 public:
  MemoryWindow(MemoryBackend& backend, WindowConfig config);

  // The address its page was loaded from.
  const std::string& address() const { return address_; }
  bool visible() const { return visible_; }
  LogicalSize size() const { return size_; }

 protected:
  bool closed_impl() const override { return closed_; }
  Status show_impl() override;
  Status queue_close_impl() override;
  Status set_inner_size_impl(LogicalSize size) override;

 private:
  friend class MemoryBackend;

  MemoryBackend& backend_;
  std::string address_;
  LogicalSize size_;
  bool visible_;
  bool closed_ = false;
};

class MemoryBackend final : public BackendBase {
 public:
  MemoryBackend(Config config, Hooks hooks);
  ~MemoryBackend() override;

  using BackendBase::run;

  // ---- The toolkit's reports, on the UI thread ----
  // Every window reports the focus as it is shown while it is built (as a toolkit may).
  void report_focus(Window& window, bool gained);
  // The user asks to close the window: the hooks may refuse, else it is destroyed.
  void request_close(Window& window);
  void destroy(Window& window);

  // Any thread: runs on the UI thread once the loop turns (or at the end).
  bool post(std::function<void()> task) { return ui()->post(std::move(task)); }
  // The windows as built, alive or not.
  std::vector<MemoryWindow*> built_windows() const { return windows<MemoryWindow>(); }

 protected:
  Expected<void, std::string> build_impl() override;
  void run_loop_impl() override;
  void quit_loop_impl(int code) override;
  void open_address_impl(const std::string& address,
                         std::function<void(Expected<void, std::string>)> done) override;
  std::optional<nlohmann::json> query_window_impl(Window& window, WindowQuery query) override;

  Status emit_impl(std::string_view, const nlohmann::json&) override { return {}; }
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override {
    return std::filesystem::path(".");
  }
  Expected<double, ShellError> text_scale_factor_impl() override { return 1.0; }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  bool quit_ = false;
};

}  // namespace k7r::shell::testing
