/*
 * Fills in the platform steps that the shared base class calls, over Win32 and WebView2.
 * build_impl() starts the message window, then the shortcuts, icons, loader and browser
 * environment, each failure ending the start. Windows then get their views one by one, and their
 * pages open once all are made. window_shared_ carries the services, icons and callbacks that the
 * windows use, so it has to stay current and outlive them. Work finished on another thread returns
 * through the UI queue.
 */
#include "win32_backend.hpp"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "page_address.hpp"
#include "page_messages.hpp"
#include "page_script.hpp"
#include "win32_fatal_message.hpp"
#include "win32_shell_open.hpp"
#include "win32_text.hpp"
#include "win32_window_queries.hpp"
#include "winrt_text_scale.hpp"

namespace k7r::shell::windows {
namespace {

// The executable's icon group.
constexpr int ICON_RESOURCE = 1;

// Null when the executable has no such icon, which sends icon_of() on to the artwork. The icon is
// loaded without LR_SHARED, so it belongs to the caller and the handle has to own it.
IconHandle load_icon(int metric_x, int metric_y) {
  return IconHandle(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ICON_RESOURCE), IMAGE_ICON,
                 GetSystemMetrics(metric_x), GetSystemMetrics(metric_y), LR_DEFAULTCOLOR)));
}

// The executable's icon group; else the configuration's RGBA artwork (already checked; test
// programs have no icon group).
IconHandle icon_of(const Icon& icon, int metric_x, int metric_y) {
  if (auto loaded = load_icon(metric_x, metric_y)) return loaded;
  // build_impl() passes an empty icon, so without an icon group it ends here with no icon.
  if (icon.rgba.empty()) return {};
  // RGBA → the BGRA of a 32-bit top-down DIB.
  std::vector<std::uint8_t> bgra(icon.rgba.begin(), icon.rgba.end());
  // Swaps the first and third byte of each pixel and leaves alpha alone: 10 20 30 FF becomes 30 20
  // 10 FF. The bound `i + 3` keeps an incomplete last pixel from being read past the end.
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  HBITMAP colour = CreateBitmap(icon.width, icon.height, 1, 32, bgra.data());
  HBITMAP mask = CreateBitmap(icon.width, icon.height, 1, 1, nullptr);
  ICONINFO info{TRUE, 0, 0, mask, colour};
  IconHandle made(colour != nullptr && mask != nullptr ? CreateIconIndirect(&info) : nullptr);
  // CreateIconIndirect copies the bitmaps, so both are deleted here, also when only one of them
  // could be made.
  if (colour != nullptr) DeleteObject(colour);
  if (mask != nullptr) DeleteObject(mask);
  return made;
}

}  // namespace

// window_shared_ is initialized before message_dialog_ and session_end_, which are declared after
// it. Its callbacks only capture `this` and must not be called until the constructor is done.
Backend::Backend(Config config, Hooks hooks)
    : BackendBase(std::move(config), std::move(hooks)),
      window_shared_{
          .ui = ui(),
          .pages = pages(),
          .app = *this,
          .assets = this->config().assets,
          .default_title = this->config().package.product_name,
          .page_script = wide(shell::page_script(PageTransport::WebView2)),
          .event = [this](WebWindow& window,
                          WindowEventKind kind) { return window_event(window, kind); },
          .destroyed = [this](WebWindow& window) { window_destroyed(window); },
          .page_loaded = [this](WebWindow& window) { page_loaded(window); },
          .process_lost =
              [this](WebWindow& window, const PageProcessFailure& failure) {
                page_process_lost(window, failure);
              },
          .allows_session_end = [this] { return session_end_.allows_end() && session_end_asked(); },
          .text_scale =
              [] {
                // Windows always need a number, so a scale that cannot be read counts as 1.0 here;
                // text_scale_factor_impl() hands the error on instead.
                auto scale = read_text_scale();
                return scale ? *scale : 1.0;
              },
      } {
  ui()->set_wake(message_window_.wake());
  use_key_grabs(shortcuts_);
}

void Backend::show_start_refusal_impl(const std::string& reason) {
  std::string text = start_refusal(reason);
  if (environment_.runtime_missing()) text += "\n\n" + std::string(RUNTIME_INSTALL_HINT);
  show_fatal_message(config().package.product_name, text);
}

// Shutting down has to happen here: once the base destructor runs, the members are gone and
// virtual calls no longer reach this class.
Backend::~Backend() { shut_down(); }

Expected<void, std::string> Backend::build_impl() {
  if (auto started = message_window_.start(); !started) return started;
  message_window_.set_hot_key_handler([this](int id) { shortcut_pressed(id); });
  // The shortcuts need the window before the first grab, since hot keys are registered on it.
  shortcuts_.start(message_window_.window());
  // The executable's icon group, when it has one; set_icon_impl() is asked only for a
  // configured icon.
  large_icon_ = icon_of({}, SM_CXICON, SM_CYICON);
  small_icon_ = icon_of({}, SM_CXSMICON, SM_CYSMICON);
  // The windows get bare handles; large_icon_ and small_icon_ keep the ownership.
  window_shared_.large_icon = large_icon_.get();
  window_shared_.small_icon = small_icon_.get();

  if (auto loaded = loader_.load(); !loaded) return loaded;
  auto user_data = user_data_folder(config().package.identifier);
  if (!user_data) return unexpected(user_data.error());
  if (auto created = environment_.create(loader_, *user_data); !created) return created;

  return {};
}

bool Backend::set_icon_impl(const Icon& icon) {
  large_icon_ = icon_of(icon, SM_CXICON, SM_CYICON);
  small_icon_ = icon_of(icon, SM_CXSMICON, SM_CYSMICON);
  // The assignments above replaced the icons, so the bare handles are renewed at once or they
  // would name the old ones.
  window_shared_.large_icon = large_icon_.get();
  window_shared_.small_icon = small_icon_.get();
  return large_icon_ && small_icon_;
}

std::unique_ptr<BackendWindow> Backend::new_window_impl(const WindowConfig& config) {
  return std::make_unique<WebWindow>(window_shared_, config);
}

// Every window exists, hidden, before any page loads; then the pages load in table order.
Expected<void, std::string> Backend::make_window_impl(Window& window) {
  auto& made = static_cast<WebWindow&>(window);
  auto created = made.create_window();
  // The view is created inside the window, so a window that failed skips this step and its error
  // is returned.
  if (created) created = made.create_view(environment_);
  return created;
}

void Backend::windows_made_impl() {
  for (WebWindow* window : windows<WebWindow>()) window->open_page();
}

void Backend::destroy_window_impl(Window& window) { static_cast<WebWindow&>(window).destroy(); }

void Backend::run_loop_impl() {
  MSG message;
  // GetMessageW gives 0 for WM_QUIT, which quit_loop_impl() posts, and -1 for an error; the loop
  // ends on both.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Backend::open_address_impl(const std::string& address,
                                std::function<void(Expected<void, std::string>)> done) {
  // ShellExecuteExW runs on a thread of its own; `done` comes back to the UI thread.
  windows::open_address(address, [ui = ui(), done = std::move(done)](std::string error) {
    // The queue and `done` are captured, not the backend, so the other thread does not touch it.
    // An empty error text means success.
    ui->post([done, error = std::move(error)] {
      if (error.empty()) {
        done({});
      } else {
        done(unexpected(error));
      }
    });
  });
}

std::optional<nlohmann::json> Backend::query_window_impl(Window& window, WindowQuery query) {
  auto& web_window = static_cast<WebWindow&>(window);
  // A destroyed window has no handle left to ask about.
  if (!web_window.alive()) return std::nullopt;
  return windows::query_window(web_window.handle(), web_window.config(), query);
}

std::string Backend::shown_address_impl(Window& window) {
  return static_cast<WebWindow&>(window).page_address();
}

void Backend::run_script_impl(Window& window, const std::string& script) {
  if (ICoreWebView2* view = static_cast<WebWindow&>(window).view()) {
    // Without a completion handler the script's result is not reported back.
    view->ExecuteScript(wide(script).c_str(), nullptr);
  }
}

void Backend::load_page_impl(Window& window, const std::string& address) {
  if (ICoreWebView2* view = static_cast<WebWindow&>(window).view()) {
    view->Navigate(wide(address).c_str());
  }
}

void Backend::show_message_impl(const std::string& text, std::function<void()> dismissed) {
  message_dialog_.show(config().package.product_name, text, std::move(dismissed));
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
    // A name that does not fit is cut and its length equals the buffer's size: 260 in a buffer of
    // 260 means trying again with 520. A name that fits is shorter, because the terminating null
    // is not counted.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

Expected<double, ShellError> Backend::text_scale_factor_impl() { return read_text_scale(); }

}  // namespace k7r::shell::windows
