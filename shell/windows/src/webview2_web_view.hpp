// The web view in a window of the Windows backend: its controller, settings and page script,
// the page it shows and that page's requests, fitted to the client area and scale its window
// gives it.
#pragma once

#include <WebView2.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "com_handles.hpp"
#include "k7r/shell/shell.hpp"
#include "page_recovery.hpp"
#include "page_requests.hpp"

namespace k7r::shell::windows {

class WebEnvironment;

class WebView {
 public:
  // What the view needs of the program and what it reports to its window. Outlives the view.
  struct Setup {
    PageRequests& pages;
    Application& app;  // a request's answer finds its window by label
    const AssetResolver& assets;
    const std::wstring& page_script;  // injected into every document
    Window& window;                   // the window the view's requests come from
    // A page has finished loading.
    std::function<void()> page_loaded;
    // A process that draws the page failed (webview2_process_failure.hpp).
    std::function<void(const PageProcessFailure&)> process_lost;
  };

  explicit WebView(Setup setup) : setup_(std::move(setup)) {}
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The controller in `parent`, pumping messages until the runtime has made it (InPrivate where
  // the runtime has it), and the controller's own settings. `parent_alive` says whether the
  // window is still there once the runtime answered. UI thread.
  Expected<void, std::string> create(HWND parent, const WebEnvironment& environment,
                                     const std::function<bool()>& parent_alive);
  // The view's settings, its events, the `app` filter and the page-side script.
  Expected<void, std::string> configure(const WebEnvironment& environment);

  ICoreWebView2* get() const { return view_.get(); }
  // Changes when the view starts another navigation: a reply for an earlier document is dropped.
  std::uint64_t navigation() const { return navigation_; }
  // The address of the view's document ("" when it has none).
  std::string address() const;
  void navigate(const std::string& address);

  void show();
  // The window gained the focus: the page takes it.
  void focus();
  // The window moved: accessibility tools and the view's pop-ups place themselves by it.
  void parent_moved();
  // The view covers `client`, the window's client area.
  void fit_bounds(const RECT& client);
  // The rasterization scale: `monitor_scale` (DPI/96) x `text_scale`, less the zoom that keeps
  // a page laid out for `page_size` whole within `client` (page_zoom.hpp), so the page's pixel
  // ratio follows both.
  void fit_scale(const RECT& client, double monitor_scale, double text_scale,
                 LogicalSize page_size);
  // The window is gone: the controller is closed and the view released.
  void close();

 private:
  // A page's request in the transport's envelope.
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  // One of the view's processes failed (webview2_process_failure.hpp says what follows).
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

  Setup setup_;
  ComRef<ICoreWebView2Controller> controller_;
  ComRef<ICoreWebView2> view_;
  std::uint64_t navigation_ = 0;
};

}  // namespace k7r::shell::windows
