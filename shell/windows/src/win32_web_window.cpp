/*
 * Implements a top-level window that hosts a web view. The calls build on each other:
 * create_window() makes and sizes the hidden frame, create_view() puts the view into it, and
 * open_page() shows the window and loads the page. Afterwards window messages drive the object:
 * changes of size, DPI and text scale refit the view, while focus and close requests are reported
 * through the shared callbacks. Destruction always runs through WM_DESTROY, which gives up the
 * handle and closes the view.
 */
#include "win32_web_window.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "page_address.hpp"
#include "win32_text.hpp"
#include "win32_window_owner.hpp"

namespace k7r::shell::windows {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"K7RWebWindow";

// Without decorations the other options have no effect on the style. A window that cannot be
// resized gets no maximize box either, even if it is configured as maximizable.
DWORD style_of(const WindowConfig& config) {
  if (!config.decorations) return WS_POPUP;
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable && config.resizable) style |= WS_MAXIMIZEBOX;
  if (config.resizable) style |= WS_THICKFRAME;
  return style;
}

}  // namespace

// 96 DPI is the scale of one device pixel per logical pixel: 800 logical pixels at 144 DPI give
// 1200. MulDiv rounds to the nearest integer and does not overflow in the intermediate product.
int device_pixels(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

// The base class reads config.label before config is moved into config_, as bases are initialized
// first. The callbacks capture this, so the object must stay at its address while the view can
// call them.
WebWindow::WebWindow(const WebWindowShared& shared, WindowConfig config)
    : BackendWindow(config.label),
      shared_(shared),
      config_(std::move(config)),
      view_({.pages = shared.pages,
             .app = shared.app,
             .assets = shared.assets,
             .page_script = shared.page_script,
             .window = *this,
             .page_loaded = [this] { shared_.page_loaded(*this); },
             .process_lost =
                 [this](const PageProcessFailure& failure) {
                   shared_.process_lost(*this, failure);
                 }}) {}

WebWindow::~WebWindow() { destroy(); }

Expected<void, std::string> WebWindow::create_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebWindow::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hIcon = shared_.large_icon;
  window_class.hIconSm = shared_.small_icon;
  window_class.lpszClassName = WINDOW_CLASS;
  // Each window tries to register the class; after the first, the "already exists" error is the
  // normal case, and the class keeps the icons of its first registration.
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return unexpected("its class cannot be registered: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  const std::wstring title = wide(config_.title.value_or(shared_.default_title));
  // The style lacks WS_VISIBLE, so nothing appears until show_impl(). The default size is
  // provisional: the real one depends on the DPI, which is read from the finished window.
  window_.reset(CreateWindowExW(0, WINDOW_CLASS, title.c_str(), style_of(config_), CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) {
    return unexpected("the window cannot be made: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  // Greys the close command of the system menu and with it the title bar's button. The WM_CLOSE
  // posted by close_impl() does not pass through that menu and still works.
  if (!config_.closable) {
    EnableMenuItem(GetSystemMenu(window_.get(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  if (auto sized = set_inner_size_impl(config_.size); !sized)
    return unexpected(sized.error().message);
  // Comes after the sizing, because it measures the final frame. The window is centered in the
  // primary monitor's work area, which leaves out the taskbar: a frame 1000 wide in an area from 0
  // to 1920 starts at 460.
  if (config_.center) {
    RECT frame;
    GetWindowRect(window_.get(), &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(window_.get(), nullptr, area.left + (area.right - area.left - width) / 2,
                 area.top + (area.bottom - area.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return {};
}

Expected<void, std::string> WebWindow::create_view(const WebEnvironment& environment) {
  if (auto made = view_.create(window_.get(), environment, [this] { return alive(); }); !made) {
    return made;
  }
  // Read before fit_scale(), which passes it on to the view.
  text_scale_ = shared_.text_scale();
  fit_view();
  fit_scale();
  return view_.configure(environment);
}

// Without a view the window is not even shown. An invisible window still loads its page.
void WebWindow::open_page() {
  if (!view_.get()) return;
  if (config_.visible) (void)show_impl();
  view_.navigate(shell::page_address(config_.page));
}

Status WebWindow::show_impl() {
  // SW_SHOWNA shows the window without activating it, so the user's current window keeps the
  // focus.
  ShowWindow(window_.get(), config_.focus ? SW_SHOW : SW_SHOWNA);
  view_.show();
  return {};
}

// Posted rather than destroyed directly: the call returns at once, and the close request can still
// be declined as for a close by the user.
void WebWindow::close_impl() { PostMessageW(window_.get(), WM_CLOSE, 0, 0); }

// Takes the size of the client area in logical pixels; the frame is added here for the window's
// current DPI and style.
Status WebWindow::set_inner_size_impl(LogicalSize size) {
  const UINT dpi = GetDpiForWindow(window_.get());
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_STYLE));
  int inner_width = device_pixels(size.width, dpi);
  int inner_height = device_pixels(size.height, dpi);
  RECT frame = {0, 0, inner_width, inner_height};
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  // The adjusted rectangle is the outer one, so the difference is what the frame adds: an outer
  // width of 816 for an inner 800 leaves 16.
  const int frame_width = frame.right - frame.left - inner_width;
  const int frame_height = frame.bottom - frame.top - inner_height;
  // Kept inside the monitor's work area, shrunk evenly where it is too large (large text on a
  // small screen), so the buttons stay on screen; the page's zoom then fits what is left
  // (fit_scale).
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(window_.get(), MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;
  // The tighter direction decides, and 1.0 as the upper limit prevents enlarging. With a work area
  // of 1000 by 540 and a frame adding 20 by 40, an inner size of 800 by 1000 gives 1.225 and 0.5,
  // so it becomes 400 by 500.
  const double shrink =
      std::min({1.0, static_cast<double>(area.right - area.left - frame_width) / inner_width,
                static_cast<double>(area.bottom - area.top - frame_height) / inner_height});
  if (shrink < 1.0) {
    inner_width = std::max(1, static_cast<int>(std::floor(inner_width * shrink)));
    inner_height = std::max(1, static_cast<int>(std::floor(inner_height * shrink)));
  }
  const int width = inner_width + frame_width;
  const int height = inner_height + frame_height;
  RECT now;
  GetWindowRect(window_.get(), &now);
  // Moves the window back inside the work area: at 1500 with a width of 800 in an area from 0 to
  // 1920, it goes to 1120. The outer max wins if the window is still too large, which keeps its
  // left and top edges, and so the title bar, in reach.
  const int left = std::max<int>(area.left, std::min<int>(now.left, area.right - width));
  const int top = std::max<int>(area.top, std::min<int>(now.top, area.bottom - height));
  if (SetWindowPos(window_.get(), nullptr, left, top, width, height,
                   SWP_NOZORDER | SWP_NOACTIVATE) == FALSE) {
    return unexpected(ShellError{"the window cannot be resized: " +
                                 error_text(HRESULT_FROM_WIN32(GetLastError()))});
  }
  return {};
}

void WebWindow::destroy() {
  // WM_DESTROY closes the view, releases the handle and reports the window gone.
  if (window_) DestroyWindow(window_.get());
}

// Emptying window_ first also makes later calls of fit_view(), fit_scale() and destroy() do
// nothing.
void WebWindow::released() {
  // The window is gone already: nothing may destroy it again.
  (void)window_.release();
  view_.close();
}

void WebWindow::fit_view() {
  if (!window_) return;
  RECT client;
  GetClientRect(window_.get(), &client);
  view_.fit_bounds(client);
}

void WebWindow::fit_scale() {
  RECT client;
  if (!window_ || GetClientRect(window_.get(), &client) == FALSE) return;
  // The DPI becomes a factor, 1.5 at 144 DPI. The configured size goes along as the logical size
  // to compare the client area with.
  view_.fit_scale(client, GetDpiForWindow(window_.get()) / 96.0, text_scale_, config_.size);
}

LRESULT WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit_view();
      fit_scale();
      return 0;
    case WM_MOVE:
      view_.parent_moved();
      return 0;
    case WM_DPICHANGED: {
      // The suggested rectangle keeps the logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_.get(), nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // Not left to WM_SIZE, which does not come when the suggested rectangle has the same pixel
      // size although the DPI changed.
      fit_scale();
      return 0;
    }
    case WM_SETTINGCHANGE: {
      // A change of the text size is broadcast as a change of the system's metrics; the view
      // is told only when the text scale itself changed.
      const double text_scale = shared_.text_scale();
      if (text_scale != text_scale_) {
        text_scale_ = text_scale;
        fit_scale();
      }
      return DefWindowProcW(window_.get(), message, wparam, lparam);
    }
    case WM_ACTIVATE:
      // An empty result means that the focus state did not change, so nothing is reported. On a
      // gain the view gets the keyboard focus before the event goes out.
      if (const auto change = focus_.activated(wparam)) {
        if (*change) view_.focus();
        shared_.event(*this, *change ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
      }
      return 0;
    case WM_CLOSE:
      // A true result means the request was declined, and the window stays open.
      if (!shared_.event(*this, WindowEventKind::CloseRequested)) destroy();
      return 0;
    case WM_QUERYENDSESSION:
      return shared_.allows_session_end() ? TRUE : FALSE;
    // A wparam of FALSE says that the end of the session was called off, and the window stays.
    case WM_ENDSESSION:
      // The session ends (ENDSESSION_CLOSEAPP in lparam: the Restart Manager makes way for an
      // installation); the system may end the process soon after this returns, so an idle
      // window closes now, as the user's close would. From the dispatch of an update on, the
      // query was answered no and the shutdown screen shows why: that answer stands.
      if (wparam != FALSE && shared_.allows_session_end() &&
          !shared_.event(*this, WindowEventKind::CloseRequested)) {
        destroy();
      }
      return 0;
    case WM_DESTROY:
      released();
      // No member is used after this call, neither here nor on the way back through destroy() and
      // the window procedure. Keep it last.
      shared_.destroyed(*this);
      return 0;
    default:
      return DefWindowProcW(window_.get(), message, wparam, lparam);
  }
}

LRESULT CALLBACK WebWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  auto* self = window_owner<WebWindow>(window, message, lparam);
  // window_ is empty while CreateWindowExW still runs and again after released(), so messages from
  // the start and the end of the window's life, such as WM_NCDESTROY, take the default handling.
  // handle_message() can therefore count on a handle when it starts.
  if (self == nullptr || !self->window_) return DefWindowProcW(window, message, wparam, lparam);
  // A window procedure is a module boundary: nothing thrown leaves it.
  try {
    return self->handle_message(message, wparam, lparam);
  } catch (...) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace k7r::shell::windows
