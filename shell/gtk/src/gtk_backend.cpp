/*
 * Carries out the steps of the shared lifecycle with GTK and WebKit calls. The constructor wires
 * the callbacks and the queue's wake-up; build_impl() then makes the web context and starts the
 * shortcuts and the focus tracker. make_window_impl() dereferences that context, so it must run
 * after build_impl(). What happens in a window comes back through the callbacks in window_shared_,
 * which pass it to the base class, to focus_ or to shortcuts_.
 */
#include "gtk_backend.hpp"

#include <string>
#include <utility>

#include "gio_default_handler.hpp"
#include "gio_logind_inhibitor.hpp"
#include "gio_text_scale.hpp"
#include "glib_ui_wake.hpp"

namespace k7r::shell::gtk {
// The callbacks capture this, so the backend must outlive whatever may still call them. The focus
// tracker is given an empty window list until the loop runs.
Backend::Backend(Config config, Hooks hooks)
    : BackendBase(std::move(config), std::move(hooks)),
      focus_([this] { return loop_running() ? windows<WebWindow>() : std::vector<WebWindow*>{}; },
             [this](WebWindow& window, bool focused) {
               window_event(window,
                            focused ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
             }),
      window_shared_{
          .ui = ui(),
          .pages = pages(),
          .default_title = this->config().package.product_name,
          .automation = this->config().automation,
          .event = [this](WebWindow& window,
                          WindowEventKind kind) { return window_event(window, kind); },
          .focus = [this](WebWindow& window, bool gained) { focus_.focus_changed(window, gained); },
          .destroyed = [this](WebWindow& window) { window_destroyed(window); },
          .key = [this](const GdkEventKey& event) { return shortcuts_.key_pressed(event); },
          .page_loaded = [this](WebWindow& window) { page_loaded(window); },
          .process_lost =
              [this](WebWindow& window, const PageProcessFailure& failure) {
                page_process_lost(window, failure);
              },
      } {
  // The wake-up refers to the queue weakly, so handing it to that same queue does not make the
  // queue keep itself alive.
  ui()->set_wake(glib_ui_wake(ui()));
  use_key_grabs(shortcuts_);
}

// Called here because the overrides and members of this class still exist; from the base
// destructor, virtual calls would no longer reach them.
Backend::~Backend() { shut_down(); }

Expected<void, std::string> Backend::build_impl() {
  // An automation session drives the first window's view, left as the program has it: a
  // hidden main window is shown by its own page, as in a run without automation.
  context_.emplace(
      config(), [this](std::string_view address) { return asset(address); },
      [this]() -> WebKitWebView* {
        // The downcast holds because new_window_impl() makes nothing but WebWindow objects. With
        // no window alive the answer is null.
        auto* first = static_cast<WebWindow*>(first_alive_window());
        return first != nullptr ? first->view() : nullptr;
      });
  shortcuts_.start();
  focus_.start();
  return {};
}

bool Backend::set_icon_impl(const Icon& icon) {
  // g_bytes_new() copies the pixels, so the default icon does not depend on the caller's buffer.
  const auto bytes = GBytesRef::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  // Four channels of 8 bits with no padding between rows: an icon 32 pixels wide has a row stride
  // of 128 bytes.
  const auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  if (!pixbuf) return false;
  gtk_window_set_default_icon(pixbuf.get());
  return true;
}

std::unique_ptr<BackendWindow> Backend::new_window_impl(const WindowConfig& config) {
  return std::make_unique<WebWindow>(window_shared_, config);
}

Expected<void, std::string> Backend::make_window_impl(Window& window) {
  auto& made = static_cast<WebWindow&>(window);
  // The views after the first share its web process.
  if (auto created = made.create(context_->get(), first_view_); !created) return created;
  // Null for the first window and set only once its creation has succeeded, so a failed first
  // attempt leaves the next window to take that role.
  if (first_view_ == nullptr) first_view_ = made.view();
  return {};
}

void Backend::destroy_window_impl(Window& window) { static_cast<WebWindow&>(window).destroy(); }

void Backend::open_address_impl(const std::string& address,
                                std::function<void(Expected<void, std::string>)> done) {
  open_in_default_handler(address, std::move(done));
}

std::optional<nlohmann::json> Backend::query_window_impl(Window& window, WindowQuery query) {
  return static_cast<WebWindow&>(window).query(query);
}

std::string Backend::shown_address_impl(Window& window) {
  return static_cast<WebWindow&>(window).address();
}

void Backend::run_script_impl(Window& window, const std::string& script) {
  // The length is passed explicitly, and without a callback the script's result or error is not
  // reported back.
  webkit_web_view_evaluate_javascript(static_cast<WebWindow&>(window).view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Backend::load_page_impl(Window& window, const std::string& address) {
  webkit_web_view_load_uri(static_cast<WebWindow&>(window).view(), address.c_str());
}

void Backend::show_message_impl(const std::string& text, std::function<void()> dismissed) {
  message_.show(config().package.product_name, text, std::move(dismissed));
}

Expected<std::filesystem::path, ShellError> Backend::resource_dir_impl() const {
  std::error_code error;
  // The link names the running executable whatever the working directory: /opt/app/bin/tool gives
  // /opt/app/bin.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return unexpected(ShellError{"the executable's path cannot be read: " + error.message()});
  }
  return executable.parent_path();
}

Expected<double, ShellError> Backend::text_scale_factor_impl() { return read_text_scale(); }

// Can hold its caller for up to the 3 s limit of inhibit_with_logind() when the bus is silent.
SessionInhibition Backend::inhibit_session_end_impl(std::string_view reason) {
  return inhibit_with_logind(config().package.product_name, std::string(reason));
}

}  // namespace k7r::shell::gtk
