// A window of the Windows backend: the top-level Win32 window (its frame, size, focus, close and
// the session's end) around one web view (webview2_web_view.hpp).
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "backend_base.hpp"
#include "com_handles.hpp"
#include "k7r/shell/shell.hpp"
#include "page_recovery.hpp"
#include "page_requests.hpp"
#include "ui_queue.hpp"
#include "webview2_web_view.hpp"
#include "win32_focus.hpp"

namespace k7r::shell::windows {

class WebEnvironment;
class WebWindow;

// What every window of the backend is given: where its page's requests go, what it reports,
// and what all windows share. Outlives the windows.
struct WebWindowShared {
  std::shared_ptr<UiQueue> ui;
  PageRequests& pages;
  Application& app;  // a request's answer finds its window by label
  const AssetResolver& assets;
  std::string default_title;  // for a window configured without a title
  std::wstring page_script;   // injected into every document
  HICON large_icon = nullptr;
  HICON small_icon = nullptr;
  // A window event for the hooks; true when it was refused.
  std::function<bool(WebWindow&, WindowEventKind)> event;
  std::function<void(WebWindow&)> destroyed;
  // A page has finished loading in the window's view.
  std::function<void(WebWindow&)> page_loaded;
  // A process of the view that draws its page failed (webview2_process_failure.hpp).
  std::function<void(WebWindow&, const PageProcessFailure&)> process_lost;
  // The answer to WM_QUERYENDSESSION: false from the dispatch of an update until it has ended.
  std::function<bool()> allows_session_end;
  // The user's text scale now (1 when it cannot be read).
  std::function<double()> text_scale;
};

class WebWindow final : public BackendWindow {
 public:
  WebWindow(const WebWindowShared& shared, WindowConfig config);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  // The hidden top-level window at its configured size.
  Expected<void, std::string> create_window();
  // Its web view: controller (pumping messages until the runtime has made it), settings,
  // event handlers, the `app` filter and the page-side script. UI thread.
  Expected<void, std::string> create_view(const WebEnvironment& environment);
  // Shows the window when the configuration says so, and loads its page.
  void open_page();

  bool alive() const { return window_ != nullptr; }
  HWND handle() const { return window_.get(); }
  ICoreWebView2* view() const { return view_.get(); }
  // Changes when the view starts another navigation: a reply for an earlier document is dropped.
  std::uint64_t navigation() const { return view_.navigation(); }
  // The address of the view's document ("" when it has none).
  std::string page_address() const { return view_.address(); }
  const WindowConfig& config() const { return config_; }
  // Destroys the window now (it then counts as closed).
  void destroy();

 protected:
  bool closed_impl() const override { return window_ == nullptr; }
  Status show_impl() override;
  void close_impl() override;
  Status set_inner_size_impl(LogicalSize size) override;

 private:
  static LRESULT CALLBACK window_procedure(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  // The view over the whole client area.
  void fit_view();
  // The view's scale for the window's DPI and the text scale (WebView::fit_scale).
  void fit_scale();
  void released();

  const WebWindowShared& shared_;
  WindowConfig config_;
  WindowHandle window_;
  WebView view_;
  FocusReports focus_;
  double text_scale_ = 1.0;  // as last read: a settings change that leaves it is no change
};

// Logical units → device pixels at `dpi` (96 = 100 %).
int device_pixels(int logical, UINT dpi);

}  // namespace k7r::shell::windows
