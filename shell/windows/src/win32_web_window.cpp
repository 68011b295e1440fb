#include "win32_web_window.hpp"

#include <utility>

#include "k7r/shell/page_messages.hpp"
#include "webview2_environment.hpp"
#include "webview2_handler.hpp"
#include "win32_backend.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"K7RWebWindow";
// The pages' own background, shown before the first paint.
constexpr COREWEBVIEW2_COLOR BACKGROUND = {255, 0x23, 0x23, 0x23};

DWORD style_of(const WindowConfig& config) {
  if (!config.decorations) return WS_POPUP;
  DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  if (config.minimizable) style |= WS_MINIMIZEBOX;
  if (config.maximizable && config.resizable) style |= WS_MAXIMIZEBOX;
  if (config.resizable) style |= WS_THICKFRAME;
  return style;
}

bool allowed_navigation(std::wstring_view address) {
  return is_app_address(narrow(address)) || address == L"about:blank" || address == L"about:srcdoc";
}

// The runtime's calls on one view, each answered by a member of the window.
template <class Interface, class Args>
using ViewEvent = Handler<Interface, ICoreWebView2*, Args*>;

}  // namespace

int device_pixels(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

WebWindow::WebWindow(Backend& backend, WindowConfig config)
    : Window(config.label), backend_(backend), config_(std::move(config)) {}

WebWindow::~WebWindow() { destroy(); }

Expected<void, std::string> WebWindow::create_window() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = &WebWindow::window_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hIcon = backend_.large_icon();
  window_class.hIconSm = backend_.small_icon();
  window_class.lpszClassName = WINDOW_CLASS;
  if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return unexpected("its class cannot be registered: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  const std::wstring title = wide(config_.title.value_or(backend_.config().package.product_name));
  window_.reset(CreateWindowExW(0, WINDOW_CLASS, title.c_str(), style_of(config_), CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this));
  if (!window_) {
    return unexpected("the window cannot be made: " +
                      error_text(HRESULT_FROM_WIN32(GetLastError())));
  }
  if (!config_.closable) {
    EnableMenuItem(GetSystemMenu(window_.get(), FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  }
  if (auto sized = set_inner_size_impl(config_.size); !sized)
    return unexpected(sized.error().message);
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
  bool done = false;
  HRESULT completion = E_PENDING;
  auto handler = Handler<
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
      ICoreWebView2Controller*>::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                      [&](HRESULT outcome, ICoreWebView2Controller* made) {
                                        completion = outcome;
                                        if (SUCCEEDED(outcome)) {
                                          controller_ =
                                              ComRef<ICoreWebView2Controller>::retain(made);
                                        }
                                        done = true;
                                        return S_OK;
                                      });
  // InPrivate where the runtime has it: the pages keep nothing between runs.
  HRESULT result = E_NOINTERFACE;
  const auto environment10 = ComRef<ICoreWebView2Environment>::retain(environment.get())
                                 .query<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
  if (environment10) {
    ComRef<ICoreWebView2ControllerOptions> options;
    if (SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(options.put())) && options) {
      options->put_IsInPrivateModeEnabled(TRUE);
      result = environment10->CreateCoreWebView2ControllerWithOptions(window_.get(), options.get(),
                                                                      handler.get());
    }
  }
  if (result == E_NOINTERFACE) {
    result = environment.get()->CreateCoreWebView2Controller(window_.get(), handler.get());
  }
  if (FAILED(result)) return unexpected("its web view cannot be created: " + error_text(result));
  if (!pump_until(done)) return unexpected(std::string("the program ended during start-up"));
  if (FAILED(completion) || !controller_) {
    return unexpected("its web view cannot be created: " +
                      error_text(FAILED(completion) ? completion : E_POINTER));
  }
  if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
    return unexpected(std::string("its web view cannot be reached"));
  }
  return configure_view(environment);
}

Expected<void, std::string> WebWindow::configure_view(const WebEnvironment& environment) {
  if (auto controller2 =
          controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    controller2->put_DefaultBackgroundColor(BACKGROUND);
  }
  if (auto controller4 =
          controller_.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
    controller4->put_AllowExternalDrop(FALSE);
  }
  fit_view();

  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    if (auto settings4 = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
      settings4->put_IsGeneralAutofillEnabled(FALSE);
      settings4->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto settings5 = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
      settings5->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto settings6 = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
      settings6->put_IsSwipeNavigationEnabled(FALSE);
    }
  }

  EventRegistrationToken token;
  view_->add_NavigationStarting(
      ViewEvent<ICoreWebView2NavigationStartingEventHandler,
                ICoreWebView2NavigationStartingEventArgs>::
          make(IID_ICoreWebView2NavigationStartingEventHandler,
               [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                 LPWSTR address = nullptr;
                 args->get_Uri(&address);
                 const CoTaskString address_text(address);
                 if (address == nullptr || !allowed_navigation(address)) {
                   args->put_Cancel(TRUE);
                 } else {
                   ++navigation_;
                 }
                 return S_OK;
               })
              .get(),
      &token);
  view_->add_NewWindowRequested(
      ViewEvent<ICoreWebView2NewWindowRequestedEventHandler,
                ICoreWebView2NewWindowRequestedEventArgs>::
          make(IID_ICoreWebView2NewWindowRequestedEventHandler,
               [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                 return args->put_Handled(TRUE);  // and no window is made
               })
              .get(),
      &token);
  view_->add_PermissionRequested(
      ViewEvent<ICoreWebView2PermissionRequestedEventHandler,
                ICoreWebView2PermissionRequestedEventArgs>::
          make(IID_ICoreWebView2PermissionRequestedEventHandler,
               [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
                 return args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
               })
              .get(),
      &token);
  if (auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
    view4->add_DownloadStarting(
        ViewEvent<ICoreWebView2DownloadStartingEventHandler,
                  ICoreWebView2DownloadStartingEventArgs>::
            make(IID_ICoreWebView2DownloadStartingEventHandler,
                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                   return args->put_Cancel(TRUE);
                 })
                .get(),
        &token);
  }
  if (auto view18 = view_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    view18->add_LaunchingExternalUriScheme(
        ViewEvent<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                  ICoreWebView2LaunchingExternalUriSchemeEventArgs>::
            make(IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                 [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                   return args->put_Cancel(TRUE);  // mailto: and tel: leave only through open()
                 })
                .get(),
        &token);
  }
  view_->add_WebMessageReceived(
      ViewEvent<ICoreWebView2WebMessageReceivedEventHandler,
                ICoreWebView2WebMessageReceivedEventArgs>::
          make(IID_ICoreWebView2WebMessageReceivedEventHandler,
               [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                 backend_.page_message(*this, args);
                 return S_OK;
               })
              .get(),
      &token);
  view_->add_WebResourceRequested(
      ViewEvent<ICoreWebView2WebResourceRequestedEventHandler,
                ICoreWebView2WebResourceRequestedEventArgs>::
          make(IID_ICoreWebView2WebResourceRequestedEventHandler,
               [this, &environment](ICoreWebView2*,
                                    ICoreWebView2WebResourceRequestedEventArgs* args) {
                 return environment.serve(args, backend_.config().assets);
               })
              .get(),
      &token);
  view_->add_ProcessFailed(
      ViewEvent<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>::make(
          IID_ICoreWebView2ProcessFailedEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            backend_.process_failed(*this, static_cast<int>(kind));
            return S_OK;
          })
          .get(),
      &token);
  const HRESULT filtered =
      view_->AddWebResourceRequestedFilter(APP_FILTER, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(filtered)) return unexpected("its pages cannot be served: " + error_text(filtered));

  const std::wstring& script = backend_.page_script();
  if (script.empty()) return {};
  bool done = false;
  HRESULT added = E_PENDING;
  const HRESULT result = view_->AddScriptToExecuteOnDocumentCreated(
      script.c_str(),
      Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
              LPCWSTR>::make(IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                             [&](HRESULT outcome, LPCWSTR) {
                               added = outcome;
                               done = true;
                               return S_OK;
                             })
          .get());
  if (FAILED(result)) return unexpected("its page script cannot be added: " + error_text(result));
  if (!pump_until(done)) return unexpected(std::string("the program ended during start-up"));
  if (FAILED(added)) return unexpected("its page script cannot be added: " + error_text(added));
  return {};
}

void WebWindow::open_page() {
  if (!view_) return;
  if (config_.visible) (void)show_impl();
  const std::wstring address = std::wstring(APP_ORIGIN) + L"/" + wide(config_.page);
  view_->Navigate(address.c_str());
}

std::string WebWindow::page_address() const {
  if (!view_) return {};
  LPWSTR address = nullptr;
  if (FAILED(view_->get_Source(&address)) || address == nullptr) return {};
  const CoTaskString address_text(address);
  return narrow(address);
}

void WebWindow::fit_view() {
  if (!controller_ || !window_) return;
  RECT client;
  GetClientRect(window_.get(), &client);
  controller_->put_Bounds(client);
}

Status WebWindow::show_impl() {
  ShowWindow(window_.get(), config_.focus ? SW_SHOW : SW_SHOWNA);
  if (controller_) controller_->put_IsVisible(TRUE);
  return {};
}

Status WebWindow::queue_close_impl() {
  const bool posted = backend_.ui()->post([&backend = backend_, label = label()] {
    if (Window* window = backend.window(label)) {
      PostMessageW(static_cast<WebWindow*>(window)->handle(), WM_CLOSE, 0, 0);
    }
  });
  if (!posted) return unexpected(loop_ended_error());
  return {};
}

Status WebWindow::set_inner_size_impl(LogicalSize size) {
  const UINT dpi = GetDpiForWindow(window_.get());
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(window_.get(), GWL_STYLE));
  RECT frame = {0, 0, device_pixels(size.width, dpi), device_pixels(size.height, dpi)};
  AdjustWindowRectExForDpi(&frame, style, FALSE, 0, dpi);
  if (SetWindowPos(window_.get(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE) == FALSE) {
    return unexpected(ShellError{"the window cannot be resized: " +
                                 error_text(HRESULT_FROM_WIN32(GetLastError()))});
  }
  return {};
}

void WebWindow::destroy() {
  // WM_DESTROY closes the view, releases the handle and reports the window gone.
  if (window_) DestroyWindow(window_.get());
}

void WebWindow::released() {
  // The window is gone already: nothing may destroy it again.
  (void)window_.release();
  if (controller_) controller_->Close();
  controller_.reset();
  view_.reset();
}

LRESULT WebWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      fit_view();
      return 0;
    case WM_DPICHANGED: {
      // The suggested rectangle keeps the logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_.get(), nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ACTIVATE:
      if (const auto change = focus_.activated(wparam)) {
        if (*change && controller_)
          controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        backend_.window_event(*this,
                              *change ? WindowEventKind::FocusGained : WindowEventKind::FocusLost);
      }
      return 0;
    case WM_CLOSE:
      if (!backend_.window_event(*this, WindowEventKind::CloseRequested)) destroy();
      return 0;
    case WM_QUERYENDSESSION:
      return backend_.allows_session_end() ? TRUE : FALSE;
    case WM_DESTROY:
      released();
      backend_.window_destroyed(*this);
      return 0;
    default:
      return DefWindowProcW(window_.get(), message, wparam, lparam);
  }
}

LRESULT CALLBACK WebWindow::window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || !self->window_) return DefWindowProcW(window, message, wparam, lparam);
  // A window procedure is a module boundary: nothing thrown leaves it.
  try {
    return self->handle_message(message, wparam, lparam);
  } catch (...) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace k7r::shell::windows
