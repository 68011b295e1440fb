#include "win32_backend.hpp"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "k7r/shell/page_messages.hpp"
#include "k7r/shell/page_script.hpp"
#include "win32_text.hpp"
#include "winrt_text_scale.hpp"

namespace k7r::shell::windows {
namespace {

// The size of the worker pool.
constexpr int WORKER_THREADS = 4;
// The executable's icon group.
constexpr int ICON_RESOURCE = 1;

IconHandle load_icon(int metric_x, int metric_y) {
  return IconHandle(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                 GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_DEFAULTCOLOR)));
}

// The executable's icon group; else the configuration's RGBA artwork (test programs).
IconHandle icon_of(const Icon& icon, int metric_x, int metric_y) {
  if (auto loaded = load_icon(metric_x, metric_y)) return loaded;
  const auto bytes =
      static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != bytes) return {};
  // RGBA → the BGRA of a 32-bit top-down DIB.
  std::vector<std::uint8_t> bgra(icon.rgba.begin(), icon.rgba.end());
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  HBITMAP colour = CreateBitmap(icon.width, icon.height, 1, 32, bgra.data());
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  IconHandle made(colour != nullptr && mask != nullptr ? CreateIconIndirect(&info) : nullptr);
  if (colour != nullptr) DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return made;
}

}  // namespace

Backend::Backend(Config config, Hooks hooks)
    : config_(std::move(config)),
      hooks_(std::move(hooks)),
      page_script_(wide(shell::page_script(PageTransport::WebView2))),
      pages_(*this, config_.package, page_host_,
             {.command = hooks_.command, .exit = [this](int code) { return request_exit(code); }}) {
}

Backend::~Backend() {
  end();
  for (auto& window : windows_) window->destroy();
}

Expected<void, std::string> Backend::build() {
  if (auto allowed = pages_.allow_links(config_.link_pattern); !allowed) return allowed;
  if (auto started = ui_->start(); !started) return started;
  ui_->set_message_handler(
      [this](UINT, WPARAM id, LPARAM) { shortcuts_.pressed(static_cast<int>(id)); });
  shortcuts_.start(ui_->window());
  if (auto started = pool_.start(WORKER_THREADS); !started) return started;
  large_icon_ = icon_of(config_.icon, SM_CXICON, SM_CYICON);
  small_icon_ = icon_of(config_.icon, SM_CXSMICON, SM_CYSMICON);

  if (auto loaded = loader_.load(); !loaded) return loaded;
  auto user_data = user_data_folder(config_.package.identifier);
  if (!user_data) return unexpected(user_data.error());
  if (auto created = environment_.create(loader_, *user_data); !created) return created;

  // Every window exists, hidden, before any page loads; then the pages load in table order.
  for (const auto& window_config : config_.windows) {
    auto window = std::make_unique<WebWindow>(*this, window_config);
    auto made = window->create_window();
    if (made) made = window->create_view(environment_);
    if (!made) {
      return unexpected("the window \"" + window_config.label +
                        "\" cannot be created: " + made.error());
    }
    windows_.push_back(std::move(window));
  }
  for (auto& window : windows_) window->open_page();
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
  // While building, nothing the hooks examine exists yet.
  if (!loop_.running() || !hooks_.window_event) return false;
  WindowEvent event(kind);
  hooks_.window_event(*this, window, event);
  return event.refused();
}

void Backend::window_destroyed(WebWindow& window) {
  if (loop_.ended()) return;
  window_event(window, WindowEventKind::Destroyed);
  if (first_alive_window() == nullptr && loop_.running()) request_exit(0);
}

void Backend::page_message(WebWindow& window, ICoreWebView2WebMessageReceivedEventArgs* args) {
  // The document that posted, not the view's current one: they differ while it navigates.
  LPWSTR source = nullptr;
  LPWSTR message = nullptr;
  args->get_Source(&source);
  args->get_WebMessageAsJson(&message);
  const CoTaskString source_text(source);
  const CoTaskString message_text(message);
  const std::string address = source != nullptr ? narrow(source) : "";
  auto envelope = decode_envelope(message != nullptr ? narrow(message) : "");
  if (!envelope) {
    if (envelope.error().id) {
      PageAnswer(*this, window.label(), window.navigation(), *envelope.error().id)
          .answer(false, envelope.error().reason);
    }
    return;
  }
  pages_.handle(
      envelope->request, address, window,
      std::make_shared<PageAnswer>(*this, window.label(), window.navigation(), envelope->id));
}

void Backend::process_failed(WebWindow& window, int kind) {
  std::fprintf(stderr,
               "error while running the application: the web view of the window \"%s\" "
               "failed (process failure kind %d)\n",
               window.label().c_str(), kind);
  std::fflush(stderr);
  request_exit(1);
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
  const std::wstring script = wide(event_script(event, payload));
  for (const auto& window : windows_) {
    if (!window->alive() || !is_app_address(window->page_address())) continue;
    window->view()->ExecuteScript(script.c_str(), nullptr);
  }
  return {};
}

Expected<std::filesystem::path, ShellError> Backend::resource_dir_impl() const {
  // Long paths: the buffer grows until the whole name fits.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return unexpected(ShellError{"the executable's path cannot be read: " +
                                   error_text(HRESULT_FROM_WIN32(GetLastError()))});
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

Expected<double, ShellError> Backend::text_scale_factor_impl() { return read_text_scale(); }

}  // namespace k7r::shell::windows
