#include "gtk_web_window.hpp"

#include <string>
#include <utility>

#include "atk_web_view_states.hpp"
#include "glib_handles.hpp"
#include "gtk_page_zoom.hpp"
#include "gtk_window_queries.hpp"
#include "page_address.hpp"
#include "page_script.hpp"
#include "webkit_script_reply.hpp"

namespace k7r::shell::gtk {
namespace {

// Turns on one of the engine's features by its identifier; one this WebKit lacks is skipped.
void enable_feature(WebKitSettings* settings, const char* identifier) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

WebWindow::WebWindow(const WebWindowShared& shared, WindowConfig config)
    : BackendWindow(config.label), shared_(shared), config_(std::move(config)) {}

WebWindow::~WebWindow() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

Expected<void, std::string> WebWindow::create(WebKitWebContext* context, WebKitWebView* related) {
  const auto content =
      GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const std::string script_text = page_script(PageTransport::WebKit);
  const std::string handler(MESSAGE_HANDLER);
  const WebKitUserScriptPtr script(
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         handler.c_str(), nullptr);
  g_signal_connect(content.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(&WebWindow::on_message), this);

  const gboolean automation = shared_.automation ? TRUE : FALSE;
  // Held here until the window's container takes its own reference.
  GObjectRef<WebKitWebView> view;
  if (related != nullptr) {
    // Shares the web process of the first window's view, and takes its automation setting.
    view = adopt_sunk<WebKitWebView>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                  "user-content-manager", content.get(), nullptr));
  } else {
    view = adopt_sunk<WebKitWebView>(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                     content.get(), "is-controlled-by-automation", automation, nullptr));
  }
  if (!view) return unexpected(std::string("its web view cannot be created"));
  view_ = view.get();

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The first view (the main window's, with the progress bar) paints only what changes,
  // without the compositor: composited, every frame of the bar's motion redrew the whole view
  // in software GL and sent it whole to the X server (about a core between them on a machine
  // without a GPU). A view that shares its web process keeps the default: with the policy
  // "never" on such a related view, the first view's page never runs its script at all (no
  // throttled timer: nothing of that page runs), seen with WebKitGTK 2.50.
  if (related == nullptr) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Lets the page pace the bar's animations (fewer frames, the same motion).
    enable_feature(settings, "WebAnimationsCustomFrameRate");
  }

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) {
    view_ = nullptr;
    return unexpected(std::string("its toplevel window cannot be created"));
  }
  GtkWindow* window = GTK_WINDOW(window_);
  const std::string title = config_.title.value_or(shared_.default_title);
  gtk_window_set_title(window, title.c_str());
  // Assistive technology names a window by its title; one whose title is left empty still
  // bears the product's name there, while the title bar stays as configured.
  if (title.empty()) {
    atk_object_set_name(gtk_widget_get_accessible(window_), shared_.default_title.c_str());
  }
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_deletable(window, config_.closable);
  gtk_window_set_focus_on_map(window, config_.focus);
  gtk_window_set_accept_focus(window, TRUE);
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The size is the inner size: the view asks for it, and a window that cannot be resized
  // keeps exactly that (window managers then offer no maximize button either).
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_default_size(window, config_.size.width, config_.size.height);
  if (!config_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), config_.size.width, config_.size.height);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // The view's accessible object, which has the focus when the window activates, tells its
  // widget's states (once in the window, so that it knows its parent).
  expose_web_view_states(GTK_WIDGET(view_));
  // Files dropped on the window are not opened by the view.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&WebWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&WebWindow::on_focus_out), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&WebWindow::on_key_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  if (automation) g_signal_connect(view_, "close", G_CALLBACK(&WebWindow::on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "notify::is-web-process-responsive",
                   G_CALLBACK(&WebWindow::on_responsive_changed), this);
  text_scale_handler_ = g_signal_connect(gtk_widget_get_settings(window_), "notify::gtk-xft-dpi",
                                         G_CALLBACK(&WebWindow::on_text_scale_changed), this);

  webkit_web_view_load_uri(view_, page_address(config_.page).c_str());

  gtk_widget_show(GTK_WIDGET(view_));
  if (config_.visible) gtk_widget_show(window_);
  return {};
}

Status WebWindow::show_impl() {
  gtk_widget_show(window_);
  return {};
}

void WebWindow::close_impl() { gtk_window_close(GTK_WINDOW(window_)); }

Status WebWindow::set_inner_size_impl(LogicalSize size) {
  if (!gtk_window_get_resizable(GTK_WINDOW(window_))) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
  gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
  set_size_ = size;
  fit_page_zoom();
  return {};
}

// WebKitGTK enlarges every page by the text scale published to GTK, while the application
// caps the window's growth (1.5 times the configured size for the main window): above the cap
// the page would be cut off at the window's edges, its buttons out of reach. The zoom level
// takes the excess back, so the page is as large as the window allows and whole. A zoom,
// rather than a page that lays itself out for a smaller viewport, keeps the page's one design
// at every text size; and it follows the window size the application chose, not the screen,
// so it holds whatever the window manager does with the window.
void WebWindow::fit_page_zoom() {
  if (view_ == nullptr || !set_size_) return;
  const double level = fitting_zoom_level(published_text_scale(gtk_widget_get_settings(window_)),
                                          *set_size_, config_.size);
  if (webkit_web_view_get_zoom_level(view_) != level) webkit_web_view_set_zoom_level(view_, level);
}

std::optional<nlohmann::json> WebWindow::query(WindowQuery query) const {
  if (window_ == nullptr) return std::nullopt;
  return answer_window_query(window_, config_, query);
}

void WebWindow::destroy() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

std::string WebWindow::address() const {
  const char* shown = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  return shown != nullptr ? shown : "";
}

// ---- Signals ----

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  return window.shared_.event(window, WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget* widget, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  // The settings are the screen's and outlive the window.
  g_signal_handler_disconnect(gtk_widget_get_settings(widget), window.text_scale_handler_);
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.shared_.destroyed(window);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  window.shared_.focus(window, true);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  window.shared_.focus(window, false);
  return FALSE;
}

gboolean WebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Runs before the window hands the key to the view: a registered combination never
  // reaches the page.
  return static_cast<WebWindow*>(self)->shared_.key(*event) ? TRUE : FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && may_navigate(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing is downloaded.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  if (window.view_ == nullptr) return FALSE;
  auto answer = std::make_shared<ScriptReply>(reply, jsc_value_get_context(value));
  // What is not an object (a bare value the page posted past the script) is unreadable.
  const GCharPtr text(jsc_value_is_object(value) ? jsc_value_to_json(value, 0) : nullptr);
  const char* address = webkit_web_view_get_uri(window.view_);
  window.shared_.pages.handle(text ? text.get() : "null", address != nullptr ? address : "", window,
                              std::move(answer));
  return TRUE;
}

void WebWindow::on_text_scale_changed(GtkSettings*, GParamSpec*, gpointer self) {
  static_cast<WebWindow*>(self)->fit_page_zoom();
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED) window.shared_.page_loaded(window);
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  const char* cause = "web process ended";
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      cause = "web process crashed";
      break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      cause = "web process exceeded its memory limit";
      break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      cause = "web process was ended by the program";
      break;
  }
  window.shared_.process_lost(window, {PageProcessLoss::ContentExited, cause});
}

void WebWindow::on_responsive_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  if (webkit_web_view_get_is_web_process_responsive(view)) return;
  auto& window = *static_cast<WebWindow*>(self);
  window.shared_.process_lost(window,
                              {PageProcessLoss::Unresponsive, "web process is unresponsive"});
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self) {
  // An automation session that ends closes its views.
  static_cast<WebWindow*>(self)->destroy();
}

}  // namespace k7r::shell::gtk
