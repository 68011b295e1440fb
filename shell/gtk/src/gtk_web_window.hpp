// A window of the GTK backend: a toplevel GtkWindow holding one web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

class Backend;

// The script message handler the page-side script posts to.
inline constexpr const char* MESSAGE_HANDLER = "k7rShell";

class WebWindow final : public Window {
 public:
  WebWindow(Backend& backend, WindowConfig config);
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;
  ~WebWindow() override;

  // Creates the GtkWindow and its web view; the view shares the web process of `related`.
  Expected<void, std::string> create(WebKitWebContext* context, WebKitWebView* related);
  bool alive() const { return window_ != nullptr; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* view() const { return view_; }
  // A window query of the pages; nullopt for a name that is not a permitted query.
  std::optional<nlohmann::json> query(std::string_view name) const;
  // Destroys the toplevel now (the window then counts as closed).
  void destroy();

 protected:
  bool closed_impl() const override { return window_ == nullptr; }
  Status show_impl() override;
  Status queue_close_impl() override;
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
  static void on_text_scale_changed(GtkSettings*, GParamSpec*, gpointer self);
  // Keeps a page laid out for the configured size within the size the application set.
  void fit_page_zoom();

  Backend& backend_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  WebKitWebView* view_ = nullptr;
  // Set once the application sizes the window; until then the view keeps its own zoom.
  std::optional<LogicalSize> set_size_;
  gulong text_scale_handler_ = 0;
};

// Windows stay allocated until the backend goes, so a Window* kept by the application never
// dangles; a closed window is only no longer alive.
using WebWindows = std::vector<std::unique_ptr<WebWindow>>;

}  // namespace k7r::shell::gtk
