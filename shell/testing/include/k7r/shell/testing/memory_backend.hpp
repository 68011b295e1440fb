// An in-memory backend on the shared backend base: windows without a display and an event loop
// that runs the UI queue, so the lifecycle every backend inherits (start-up checks, window
// events, exit requests, the worker pool, the UI queue) runs here as it does on the real ones.
// The test plays the toolkit: it reports focus changes, close requests and destroyed windows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend_base.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::shell::testing {

class MemoryBackend;

class MemoryWindow final : public BackendWindow {
 public:
  MemoryWindow(MemoryBackend& backend, WindowConfig config);

  // The address its page was loaded from.
  const std::string& address() const { return address_; }
  // How often its page was loaded again.
  int reloads() const { return reloads_; }
  // The scripts run in its page, in order.
  const std::vector<std::string>& scripts() const { return scripts_; }
  bool visible() const { return visible_; }
  LogicalSize size() const { return size_; }

 protected:
  bool closed_impl() const override { return closed_; }
  Status show_impl() override;
  void close_impl() override;
  Status set_inner_size_impl(LogicalSize size) override;

 private:
  friend class MemoryBackend;

  MemoryBackend& backend_;
  std::string address_;
  int reloads_ = 0;
  std::vector<std::string> scripts_;
  LogicalSize size_;
  bool visible_;
  bool closed_ = false;
};

// Key grabs without a keyboard: every combination has a key, and any may be held elsewhere.
class MemoryKeys final : public KeyGrabs {
 public:
  Expected<void, KeyGrabRefusal> grab(int id, const Accelerator& accelerator) override;
  void free(int id) override { grabbed_.erase(id); }

 private:
  friend class MemoryBackend;

  std::map<int, Accelerator> grabbed_;
  std::vector<Accelerator> taken_;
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
  // The window's view finished loading its page.
  void report_page_loaded(Window& window) { page_loaded(window); }
  // The window's view lost its engine process, or its page stopped answering.
  void report_process_lost(Window& window, const PageProcessFailure& failure) {
    page_process_lost(window, failure);
  }

  // The user presses the combination, as a key grab reports it; false when none is grabbed.
  bool press(std::string_view accelerator);
  // From now on the combination is held by another application.
  void take_elsewhere(std::string_view accelerator);

  // The toolkit cannot make the configured icon (set before run()).
  void refuse_icon() { icon_refused_ = true; }

  // The view went to another address (a navigation the page made).
  void navigate(Window& window, std::string address);
  // The program is asked to end, as a page or the toolkit asks; true when it goes ahead.
  bool exit(int code) { return request_exit(code); }
  // True once the loop has been told to end.
  bool quitting();

  // The program's messages, in the order shown; the user closes the last one.
  const std::vector<std::string>& messages() const { return messages_; }
  void dismiss_message();
  // One tick of the timer the backend was asked to repeat: false when none runs (any more).
  bool tick_timer();

  // Any thread: runs on the UI thread once the loop turns (or at the end).
  bool post(std::function<void()> task) { return ui()->post(std::move(task)); }
  // The windows as built, alive or not.
  std::vector<MemoryWindow*> built_windows() const { return windows<MemoryWindow>(); }

 protected:
  Expected<void, std::string> build_impl() override { return {}; }
  bool set_icon_impl(const Icon&) override { return !icon_refused_; }
  std::unique_ptr<BackendWindow> new_window_impl(const WindowConfig& config) override;
  Expected<void, std::string> make_window_impl(Window& window) override;
  void destroy_window_impl(Window&) override {}
  void run_loop_impl() override;
  void quit_loop_impl(int code) override;
  void open_address_impl(const std::string& address,
                         std::function<void(Expected<void, std::string>)> done) override;
  std::optional<nlohmann::json> query_window_impl(Window& window, WindowQuery query) override;

  std::string shown_address_impl(Window& window) override {
    return static_cast<MemoryWindow&>(window).address_;
  }
  void run_script_impl(Window& window, const std::string& script) override {
    static_cast<MemoryWindow&>(window).scripts_.push_back(script);
  }
  void load_page_impl(Window& window, const std::string& address) override;
  void show_message_impl(const std::string& text, std::function<void()> dismissed) override;
  void repeat_impl(std::chrono::milliseconds interval, std::function<bool()> tick) override;
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override {
    return std::filesystem::path(".");
  }
  Expected<double, ShellError> text_scale_factor_impl() override { return 1.0; }

 private:
  MemoryKeys keys_;
  bool icon_refused_ = false;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool wake_ = false;
  bool quit_ = false;
  std::vector<std::string> messages_;
  std::function<void()> dismissed_;
  std::function<bool()> tick_;
  int timers_ = 0;
};

}  // namespace k7r::shell::testing
