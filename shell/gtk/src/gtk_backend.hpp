// The GTK backend: the shared lifecycle (backend_base.hpp) over GTK's objects. It composes the
// parts, each in its own file:
//   glib_ui_wake                     the main loop's wake-up for the shared UI queue
//   WebContext (webkit_web_context)  the views' shared context: app:// pages, automation
//   Shortcuts (keybinder_shortcuts)  registered combinations and their key grabs
//   FocusTracker (x11_focus_tracker) which window the hooks are told has the focus
//   WebWindow (gtk_web_window)       one toplevel with its web view
//   gio_default_handler              addresses the pages open
//   MessageWindow (gtk_message_window) the program's messages when a page cannot be shown
//   RepeatTimer (glib_repeat_timer)  the shared policy's timer
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend_base.hpp"
#include "glib_handles.hpp"
#include "glib_repeat_timer.hpp"
#include "gtk_message_window.hpp"
#include "gtk_web_window.hpp"
#include "keybinder_shortcuts.hpp"
#include "webkit_web_context.hpp"
#include "x11_focus_tracker.hpp"

namespace k7r::shell::gtk {

class Backend final : public BackendBase {
 public:
  Backend(Config config, Hooks hooks);
  ~Backend() override;

 protected:
  Expected<void, std::string> build_impl() override;
  bool set_icon_impl(const Icon& icon) override;
  std::unique_ptr<BackendWindow> new_window_impl(const WindowConfig& config) override;
  Expected<void, std::string> make_window_impl(Window& window) override;
  void destroy_window_impl(Window& window) override;
  void run_loop_impl() override { g_main_loop_run(loop_.get()); }
  void quit_loop_impl(int) override { g_main_loop_quit(loop_.get()); }
  void open_address_impl(const std::string& address,
                         std::function<void(Expected<void, std::string>)> done) override;
  std::optional<nlohmann::json> query_window_impl(Window& window, WindowQuery query) override;

  std::string shown_address_impl(Window& window) override;
  void run_script_impl(Window& window, const std::string& script) override;
  void load_page_impl(Window& window, const std::string& address) override;
  void show_message_impl(const std::string& text, std::function<void()> dismissed) override;
  void repeat_impl(std::chrono::milliseconds interval, std::function<bool()> tick) override {
    timer_.start(interval, std::move(tick));
  }
  Expected<std::filesystem::path, ShellError> resource_dir_impl() const override;
  Expected<double, ShellError> text_scale_factor_impl() override;
  SessionInhibition inhibit_session_end_impl(std::string_view reason) override;

 private:
  GMainLoopPtr loop_{g_main_loop_new(nullptr, FALSE)};
  Shortcuts shortcuts_{ui(), [this](int id) { shortcut_pressed(id); }};
  FocusTracker focus_;
  WebWindowShared window_shared_;
  std::optional<WebContext> context_;  // made in build_impl()
  WebKitWebView* first_view_ = nullptr;
  MessageWindow message_;
  RepeatTimer timer_;
};

}  // namespace k7r::shell::gtk
