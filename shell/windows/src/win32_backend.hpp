// The Windows backend: the shared lifecycle (backend_base.hpp) over Win32 and WebView2. It
// composes the parts, each in its own file:
//   MessageWindow (win32_message_window)  the UI queue's wake-up, the hot keys' target
//   WebLoader (webview2_loader)           the web view's loader, from the program's folder
//   WebEnvironment (webview2_environment) the browser process, the `app` scheme's responses
//   Shortcuts (win32_hot_keys)            registered combinations as hot keys
//   WebWindow (win32_web_window)          one top-level window with its web view
//   MessageDialog (win32_message_dialog)  the program's messages when a page cannot be shown
//   win32_shell_open, win32_window_queries what the page protocol asks of Windows
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend_base.hpp"
#include "com_handles.hpp"
#include "webview2_environment.hpp"
#include "webview2_loader.hpp"
#include "win32_hot_keys.hpp"
#include "win32_message_dialog.hpp"
#include "win32_message_window.hpp"
#include "win32_session_end_guard.hpp"
#include "win32_web_window.hpp"

namespace k7r::shell::windows {

class Backend final : public BackendBase {
 public:
  Backend(Config config, Hooks hooks);
  ~Backend() override;

 protected:
  Expected<void, std::string> build_impl() override;
  bool set_icon_impl(const Icon& icon) override;
  std::unique_ptr<BackendWindow> new_window_impl(const WindowConfig& config) override;
  Expected<void, std::string> make_window_impl(Window& window) override;
  void windows_made_impl() override;
  void destroy_window_impl(Window& window) override;
  void run_loop_impl() override;
  void quit_loop_impl(int code) override { PostQuitMessage(code); }
  void open_address_impl(const std::string& address,
                         std::function<void(Expected<void, std::string>)> done) override;
  std::optional<nlohmann::json> query_window_impl(Window& window, WindowQuery query) override;
  void show_start_refusal_impl(const std::string& reason) override;

  std::string shown_address_impl(Window& window) override;
  void run_script_impl(Window& window, const std::string& script) override;
  void load_page_impl(Window& window, const std::string& address) override;
  void show_message_impl(const std::string& text, std::function<void()> dismissed) override;
  void repeat_impl(std::chrono::milliseconds interval, std::function<bool()> tick) override {
    message_window_.repeat(static_cast<UINT>(interval.count()), std::move(tick));
  }
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override;
  Expected<double, ShellError> text_scale_factor_impl() override;
  SessionInhibition inhibit_session_end_impl(std::string_view reason) override {
    return session_end_.hold(reason);
  }

 private:
  MessageWindow message_window_{ui()};
  Shortcuts shortcuts_;
  WebLoader loader_;
  WebEnvironment environment_;
  IconHandle large_icon_;
  IconHandle small_icon_;
  WebWindowShared window_shared_;
  MessageDialog message_dialog_{ui()};
  SessionEndGuard session_end_{ui(), [this] {
                                 std::vector<HWND> live;
                                 for (WebWindow* window : windows<WebWindow>()) {
                                   if (window->alive()) live.push_back(window->handle());
                                 }
                                 return live;
                               }};
};

}  // namespace k7r::shell::windows
