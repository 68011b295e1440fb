// The Windows backend's application object. It composes the parts, each in its own file:
//   EventLoop (win32_event_loop)          the loop and its phase: building, running, ended
//   UiQueue (win32_ui_queue)              work from other threads onto the UI thread
//   WorkerPool (worker_pool)              the threads spawn() runs tasks on
//   WebLoader (webview2_loader)           the web view's loader, from the program's folder
//   WebEnvironment (webview2_environment) the browser process, the `app` scheme's responses
//   Shortcuts (win32_hot_keys)            registered combinations as hot keys
//   PageHost (win32_page_host)            what the shared page protocol needs of Windows
//   WebWindow (win32_web_window)          one top-level window with its web view
// and carries the application's hooks: window events, the exit request.
#pragma once

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "com_handles.hpp"
#include "k7r/shell/page_requests.hpp"
#include "k7r/shell/shell.hpp"
#include "webview2_environment.hpp"
#include "webview2_loader.hpp"
#include "win32_event_loop.hpp"
#include "win32_hot_keys.hpp"
#include "win32_page_host.hpp"
#include "win32_session_end_guard.hpp"
#include "win32_ui_queue.hpp"
#include "win32_web_window.hpp"
#include "worker_pool.hpp"

namespace k7r::shell::windows {

class Backend final : public Application {
 public:
  Backend(Config config, Hooks hooks);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend() override;

  // Start-up, then the loop; see run().
  Expected<void, std::string> build();
  Expected<void, std::string> setup();
  int run_loop();

  // From the windows, on the UI thread.
  bool window_event(WebWindow& window, WindowEventKind kind);  // true when refused
  void window_destroyed(WebWindow& window);
  void page_message(WebWindow& window, ICoreWebView2WebMessageReceivedEventArgs* args);
  // A browser or renderer process of the view failed: the program ends with a message rather
  // than showing a dead window (an update in progress keeps running until it is done).
  void process_failed(WebWindow& window, int kind);
  // The answer to WM_QUERYENDSESSION: false while an update holds the session.
  bool allows_session_end() const { return session_end_.allows_end(); }

  const Config& config() const { return config_; }
  const std::shared_ptr<UiQueue>& ui() const { return ui_; }
  const std::wstring& page_script() const { return page_script_; }
  HICON large_icon() const { return large_icon_.get(); }
  HICON small_icon() const { return small_icon_.get(); }

 protected:
  bool run_on_ui_thread_impl(const std::function<void()>& fn) override {
    return ui_->run_and_wait(fn);
  }
  bool loop_ended_impl() const override { return loop_.ended(); }
  Window* window_impl(std::string_view label) override;
  Status register_shortcut_impl(std::string_view text, const Accelerator& accelerator,
                                std::function<void()> handler) override;
  Status unregister_shortcut_impl(std::string_view text, const Accelerator& accelerator) override;
  Status emit_impl(std::string_view event, const nlohmann::json& payload) override;
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override;
  Expected<double, ShellError> text_scale_factor_impl() override;
  void spawn_impl(std::function<void()> task) override { pool_.spawn(std::move(task)); }
  SessionInhibition inhibit_session_end_impl(std::string_view reason) override {
    return session_end_.hold(reason);
  }

 private:
  // True when the exit goes ahead (the loop then ends with `code`).
  bool request_exit(int code);
  void end();
  WebWindow* first_alive_window() const;

  Config config_;
  Hooks hooks_;
  EventLoop loop_;
  std::shared_ptr<UiQueue> ui_ = std::make_shared<UiQueue>();
  WorkerPool pool_;
  Shortcuts shortcuts_;
  WebLoader loader_;
  WebEnvironment environment_;
  IconHandle large_icon_;
  IconHandle small_icon_;
  std::wstring page_script_;
  PageHost page_host_{ui_};
  PageRequests pages_;
  WebWindows windows_;
  SessionEndGuard session_end_{ui_, windows_};
};

}  // namespace k7r::shell::windows
