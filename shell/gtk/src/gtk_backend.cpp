#include "gtk_backend.hpp"

#include <exception>
#include <string>
#include <utility>

#include "gio_logind_inhibitor.hpp"
#include "gio_text_scale.hpp"
#include "glib_handles.hpp"
#include "k7r/shell/page_messages.hpp"

namespace k7r::shell::gtk {
namespace {

// The size of the worker pool.
constexpr int WORKER_THREADS = 4;

Expected<void, std::string> set_default_icon(const Icon& icon) {
  if (icon.width <= 0 && icon.height <= 0 && icon.rgba.empty()) return {};
  const auto expected =
      static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != expected) {
    return unexpected(std::string("the window icon is not width x height x 4 bytes of RGBA"));
  }
  const auto bytes = GBytesRef::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  const auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  if (!pixbuf) return unexpected(std::string("the window icon cannot be made"));
  gtk_window_set_default_icon(pixbuf.get());
  return {};
}

}  // namespace

Backend::Backend(Config config, Hooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      focus_(windows_, loop_,
             [this](WebWindow& window, bool focused) {
               window_event(window,
                            focused ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
             }),
      pages_(*this, config_.package, page_host_,
             {.command = hooks_.command, .exit = [this](int code) { return request_exit(code); }}),
      window_shared_{
          .ui = ui_,
          .pages = pages_,
          .default_title = config_.package.product_name,
          .automation = config_.automation,
          .event = [this](WebWindow& window,
                          WindowEventKind kind) { return window_event(window, kind); },
          .focus = [this](WebWindow& window, bool gained) { focus_.focus_changed(window, gained); },
          .destroyed = [this](WebWindow& window) { window_destroyed(window); },
          .key = [this](const GdkEventKey& event) { return shortcuts_.key_pressed(event); },
      } {}

Backend::~Backend() {
  end();
  for (auto& window : windows_) window->destroy();
}

Expected<void, std::string> Backend::build() {
  if (auto allowed = pages_.allow_links(config_.link_pattern); !allowed) return allowed;
  if (auto icon = set_default_icon(config_.icon); !icon) return icon;
  if (auto started = pool_.start(WORKER_THREADS); !started) return started;

  // An automation session drives the first window's view, left as the program has it: a
  // hidden main window is shown by its own page, as in a run without automation.
  context_.emplace(config_, [this]() -> WebKitWebView* {
    WebWindow* first = first_alive_window();
    return first != nullptr ? first->view() : nullptr;
  });
  shortcuts_.start();
  focus_.start();

  WebKitWebView* first_view = nullptr;
  for (const auto& window_config : config_.windows) {
    auto window = std::make_unique<WebWindow>(window_shared_, window_config);
    if (auto created = window->create(context_->get(), first_view); !created) {
      return unexpected("the window \"" + window_config.label +
                        "\" cannot be created: " + created.error());
    }
    if (first_view == nullptr) first_view = window->view();
    windows_.push_back(std::move(window));
  }
  return {};
}

Expected<void, std::string> Backend::setup() {
  if (!hooks_.setup) return {};
  try {
    return hooks_.setup(*this);
  } catch (const std::exception& error) {
    return unexpected(std::string(error.what()));
  }
}

int Backend::run_loop() {
  loop_.start();
  // A configuration without windows, or whose windows all closed during setup, has nothing
  // to wait for.
  if (first_alive_window() != nullptr || !request_exit(0)) loop_.run();
  end();
  return loop_.exit_code();
}

void Backend::end() {
  loop_.end();
  pool_.close();
  ui_->end();
  pool_.join();
}

WebWindow* Backend::first_alive_window() const {
  for (const auto& window : windows_) {
    if (window->alive()) return window.get();
  }
  return nullptr;
}

Window* Backend::window_impl(std::string_view label) {
  for (auto& window : windows_) {
    if (window->alive() && window->label() == label) return window.get();
  }
  return nullptr;
}

bool Backend::window_event(WebWindow& window, WindowEventKind kind) {
  if (loop_.ended() || !hooks_.window_event) return false;
  WindowEvent event(kind);
  hooks_.window_event(*this, window, event);
  return event.refused();
}

void Backend::window_destroyed(WebWindow& window) {
  if (loop_.ended()) return;
  window_event(window, WindowEventKind::Destroyed);
  if (first_alive_window() == nullptr && loop_.running()) request_exit(0);
}

bool Backend::request_exit(int code) {
  if (!loop_.running()) return false;
  RunEvent event(RunEventKind::ExitRequested);
  if (hooks_.run_event) hooks_.run_event(*this, event);
  if (event.refused()) return false;
  loop_.quit(code);
  return true;
}

Status Backend::register_shortcut_impl(std::string_view, const Accelerator& accelerator,
                                       std::function<void()> handler) {
  return shortcuts_.add(accelerator, std::move(handler));
}

Status Backend::unregister_shortcut_impl(std::string_view, const Accelerator& accelerator) {
  return shortcuts_.remove(accelerator);
}

Status Backend::emit_impl(std::string_view event, const nlohmann::json& payload) {
  const std::string script = event_script(event, payload);
  for (const auto& window : windows_) {
    if (!window->alive()) continue;
    const char* address = webkit_web_view_get_uri(window->view());
    if (address == nullptr || !is_app_address(address)) continue;
    webkit_web_view_evaluate_javascript(window->view(), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  return {};
}

Expected<std::filesystem::path, ShellError> Backend::resource_dir_impl() const {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return unexpected(ShellError{"the executable's path cannot be read: " + error.message()});
  }
  return executable.parent_path();
}

Expected<double, ShellError> Backend::text_scale_factor_impl() { return read_text_scale(); }

SessionInhibition Backend::inhibit_session_end_impl(std::string_view reason) {
  return inhibit_with_logind(config_.package.product_name, std::string(reason));
}

}  // namespace k7r::shell::gtk
