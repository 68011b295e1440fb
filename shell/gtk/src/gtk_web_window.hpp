// A window of the GTK backend: a toplevel GtkWindow holding one web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend_base.hpp"
#include "k7r/shell/shell.hpp"
#include "page_names.hpp"
#include "page_recovery.hpp"
#include "page_requests.hpp"
#include "ui_queue.hpp"

namespace k7r::shell::gtk {

class WebWindow;

// What every window of the backend is given: where its page's requests go, what it reports,
// and the settings all windows share. Outlives the windows.
struct WebWindowShared {
  std::shared_ptr<UiQueue> ui;
  PageRequests& pages;
  std::string default_title;  // for a window configured without a title
  bool automation = false;    // the views may be driven by WebDriver
  // A window event for the hooks; true when it was refused.
  std::function<bool(WebWindow&, WindowEventKind)> event;
  // The toolkit says the window gained or lost the focus.
  std::function<void(WebWindow&, bool gained)> focus;
  std::function<void(WebWindow&)> destroyed;
  // A key pressed in a window, before its view sees it; true when it was taken.
  std::function<bool(const GdkEventKey&)> key;
  // The view finished loading a page.
  std::function<void(WebWindow&)> page_loaded;
  // The view's web process ended, or stopped answering.
  std::function<void(WebWindow&, const PageProcessFailure&)> process_lost;
};

class WebWindow final : public BackendWindow {
 public:
  WebWindow(const WebWindowShared& shared, WindowConfig config);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  // Creates the GtkWindow and its web view; the view shares the web process of `related`.
  Expected<void, std::string> create(WebKitWebContext* context, WebKitWebView* related);
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  // A window query of the pages; nullopt once the window has gone.
  std::optional<nlohmann::json> query(WindowQuery query) const;
  // Destroys the toplevel now (the window then counts as closed).
  void destroy();
  // The address the view shows; empty when none.
  std::string address() const;

 protected:
  bool closed_impl() const override { return window_ == nullptr; }
  Status show_impl() override;
  void close_impl() override;
  Status set_inner_size_impl(LogicalSize size) override;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static void on_responsive_changed(WebKitWebView*, GParamSpec*, gpointer self);
  static void on_text_scale_changed(GtkSettings*, GParamSpec*, gpointer self);
  // Keeps a page laid out for the configured size within the size the application set.
  void fit_page_zoom();

  const WebWindowShared& shared_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr;
  // Set once the application sizes the window; until then the view keeps its own zoom.
  std::optional<LogicalSize> set_size_;
  gulong text_scale_handler_ = 0;
};

}  // namespace k7r::shell::gtk
