// The GTK backend's application object. It composes the parts, each in its own file:
//   EventLoop (glib_event_loop)      the loop and its phase: building, running, ended
//   UiQueue (glib_ui_queue)          work from other threads onto the UI thread
//   WorkerPool (glib_worker_pool)    the threads spawn() runs tasks on
//   WebContext (webkit_web_context)  the views' shared context: app:// pages, automation
//   Shortcuts (keybinder_shortcuts)  registered combinations and their key grabs
//   FocusTracker (x11_focus_tracker) which window the hooks are told has the focus
//   PageHost (gtk_page_host)         what the shared page protocol needs of GTK
//   WebWindow (gtk_web_window)       one toplevel with its web view
// with the shared page protocol (k7r/shell/page_requests.hpp), and carries the application's
// hooks: window events, the exit request.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "glib_event_loop.hpp"
#include "glib_ui_queue.hpp"
#include "glib_worker_pool.hpp"
#include "gtk_page_host.hpp"
#include "gtk_web_window.hpp"
#include "k7r/shell/page_requests.hpp"
#include "k7r/shell/shell.hpp"
#include "keybinder_shortcuts.hpp"
#include "webkit_web_context.hpp"
#include "x11_focus_tracker.hpp"

namespace k7r::shell::gtk {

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
  SessionInhibition inhibit_session_end_impl(std::string_view reason) override;

 private:
  // From the windows, on the UI thread.
  bool window_event(WebWindow& window, WindowEventKind kind);  // true when refused
  void window_destroyed(WebWindow& window);
  // True when the exit goes ahead (the loop then ends with `code`).
  bool request_exit(int code);
  // Nobody may wait for the loop any more; then the workers are let finish (a task queued but
  // not started is dropped, which rejects its page request).
  void end();
  WebWindow* first_alive_window() const;

  Config config_;
  Hooks hooks_;
  EventLoop loop_;
  std::shared_ptr<UiQueue> ui_ = std::make_shared<UiQueue>();
  WorkerPool pool_;
  Shortcuts shortcuts_{ui_};
  WebWindows windows_;
  FocusTracker focus_;
  PageHost page_host_{ui_};
  PageRequests pages_;
  WebWindowShared window_shared_;
  std::optional<WebContext> context_;  // made in build()
};

}  // namespace k7r::shell::gtk
