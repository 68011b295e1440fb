/*
 * One GTK window is built here around a single WebKit view that shows the application's own pages.
 * Construction only stores the configuration; create() makes the widgets, connects the signals and
 * starts the first load, and has to succeed before showing, resizing or querying, which rely on
 * the widgets being there. GTK and WebKit then drive the object through static handlers that
 * receive it as user data. Destroying the GTK window clears both widget pointers and tells the
 * backend, whichever side began it.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "backend.hpp"

namespace k7r::shell::gtk {
namespace {

#include "page_script.inc"

nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }

// GDK gives the geometry in logical units, so it is multiplied by the scale factor to get device
// pixels: a 1920 by 1080 area at scale 2 is reported as 3840 by 2160. A null monitor becomes JSON
// null.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"position", position_json(area.x * scale, area.y * scale)},
          {"size", size_json(area.width * scale, area.height * scale)},
          {"scaleFactor", scale}};
}

// Either sign of a dark desktop is enough: the preference flag, or "dark" anywhere in the lowered
// theme name, so "Adwaita-dark" gives "dark" even with the flag off. Without a settings object the
// answer is "light".
std::string theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "light";
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &raw_name, nullptr);
  const GCharPtr name(raw_name);
  std::string theme = name ? name.get() : "";
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

}  // namespace

WebWindow::WebWindow(Backend& backend, WindowConfig config)
    : Window(config.label), backend_(backend), config_(std::move(config)) {}

// on_destroy clears window_, so a window GTK has already destroyed is not destroyed again. If it
// still exists, this call emits "destroy" and on_destroy reports to the backend from inside the
// destructor.
WebWindow::~WebWindow() {
  if (window_ != nullptr) gtk_widget_destroy(window_);
}

// With a related view the context argument is not used, because the new view takes the context of
// that one.
Expected<void, std::string> WebWindow::create(WebKitWebContext* context, WebKitWebView* related) {
  const auto& package = backend_.config().package;
  if (config_.size.width <= 0 || config_.size.height <= 0) {
    return unexpected(std::string("its size is not positive"));
  }

  // A view takes its content manager only at construction, so the script and the message handler
  // are set up first, before any page can load.
  const auto content =
      GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  const WebKitUserScriptPtr script(
      webkit_user_script_new(std::string(kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                         kMessageHandler, nullptr);
  g_signal_connect(content.get(),
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&WebWindow::on_message), this);

  const gboolean automation = backend_.config().automation ? TRUE : FALSE;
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
  // view_ is a plain pointer without a reference of its own. The local handle keeps the view alive
  // until gtk_container_add, and after that the window does, until on_destroy clears the pointer.
  view_ = view.get();

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window_ == nullptr) {
    view_ = nullptr;
    return unexpected(std::string("its toplevel window cannot be created"));
  }
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config_.title.value_or(package.product_name).c_str());
  gtk_window_set_decorated(window, config_.decorations);
  gtk_window_set_deletable(window, config_.closable);
  gtk_window_set_focus_on_map(window, config_.focus);
  gtk_window_set_accept_focus(window, TRUE);
  if (config_.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The size is the inner size: the view asks for it, and a window that cannot be resized
  // keeps exactly that (window managers then offer no maximize button either).
  gtk_window_set_resizable(window, config_.resizable);
  gtk_window_set_default_size(window, config_.size.width, config_.size.height);
  // A fixed window takes its size from what its content requests, so the view has to request it.
  // On a resizable window the same request would act as a minimum size.
  if (!config_.resizable) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), config_.size.width, config_.size.height);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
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

  std::string page = config_.page;
  // One leading slash is dropped because the address already ends in one: "/settings.html" and
  // "settings.html" load the same page.
  if (!page.empty() && page.front() == '/') page.erase(0, 1);
  webkit_web_view_load_uri(view_, (std::string(kScheme) + "://localhost/" + page).c_str());

  // gtk_widget_show does not reach into children, so the view is shown even when the window starts
  // hidden; show_impl then has only the window to show.
  gtk_widget_show(GTK_WIDGET(view_));
  if (config_.visible) gtk_widget_show(window_);
  return {};
}

Status WebWindow::show_impl() {
  gtk_widget_show(window_);
  return {};
}

Status WebWindow::queue_close_impl() {
  // The task captures the backend and a copy of the label, not this, because the window can be
  // destroyed before the task runs.
  auto& backend = backend_;
  const bool queued = !backend.ended() && backend.ui()->post([&backend, label = config_.label] {
    // The window may have gone in the meantime; it is looked up again.
    if (auto* window = static_cast<WebWindow*>(backend.window(label))) {
      // gtk_window_close goes through "delete-event", so on_delete still asks the backend and the
      // close can be refused.
      gtk_window_close(window->gtk_window());
    }
  });
  if (!queued) return unexpected(loop_ended_error());
  return {};
}

Status WebWindow::set_inner_size_impl(LogicalSize size) {
  if (!gtk_window_get_resizable(GTK_WINDOW(window_))) {
    gtk_widget_set_size_request(GTK_WIDGET(view_), size.width, size.height);
  }
  gtk_window_set_default_size(GTK_WINDOW(window_), size.width, size.height);
  gtk_window_resize(GTK_WINDOW(window_), size.width, size.height);
  return {};
}

// Two kinds of nothing are kept apart: JSON null means a known name without a value at present,
// such as the monitor of an unrealized window, while nullopt means the name is unknown.
std::optional<nlohmann::json> WebWindow::query(std::string_view name) const {
  GtkWindow* window = GTK_WINDOW(window_);
  // The GDK window exists only once the widget is realized. Until then the state flags are zero,
  // so neither fullscreen nor minimized is reported, and the geometry comes from GTK instead.
  GdkWindow* surface = gtk_widget_get_window(window_);
  const int scale = gtk_widget_get_scale_factor(window_);
  const auto state = surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{};

  // Positions and sizes are in device pixels, as the page's scale factor relates them.
  auto inner_position = [&] {
    int x = 0;
    int y = 0;
    if (surface != nullptr) {
      gdk_window_get_origin(surface, &x, &y);
    } else {
      gtk_window_get_position(window, &x, &y);
    }
    return position_json(x * scale, y * scale);
  };
  // GTK's size is logical, unlike the one returned: a window set to 800 by 600 through
  // set_inner_size_impl is reported as 1600 by 1200 at scale 2.
  auto inner_size = [&] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_json(width * scale, height * scale);
  };
  // The frame extents include the window manager's title bar and borders. Without a GDK window
  // there is no frame to measure, so outer and inner values are the same.
  auto outer = [&](bool want_position) {
    GdkRectangle frame{};
    if (surface != nullptr) {
      gdk_window_get_frame_extents(surface, &frame);
    } else {
      gtk_window_get_position(window, &frame.x, &frame.y);
      gtk_window_get_size(window, &frame.width, &frame.height);
    }
    return want_position ? position_json(frame.x * scale, frame.y * scale)
                         : size_json(frame.width * scale, frame.height * scale);
  };

  if (name == "scaleFactor") return scale;
  if (name == "innerPosition") return inner_position();
  if (name == "outerPosition") return outer(true);
  if (name == "innerSize") return inner_size();
  if (name == "outerSize") return outer(false);
  if (name == "isFullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (name == "isMinimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  // gboolean is an int, so the comparison with FALSE is what makes the JSON value true or false
  // instead of 1 or 0.
  if (name == "isMaximized") return gtk_window_is_maximized(window) != FALSE;
  if (name == "isFocused") return gtk_window_is_active(window) != FALSE;
  if (name == "isDecorated") return gtk_window_get_decorated(window) != FALSE;
  if (name == "isResizable") return gtk_window_get_resizable(window) != FALSE;
  // A fixed window cannot be maximized whatever the configuration says, so both conditions must
  // hold.
  if (name == "isMaximizable") return config_.maximizable && gtk_window_get_resizable(window);
  if (name == "isMinimizable") return config_.minimizable;
  if (name == "isClosable") return gtk_window_get_deletable(window) != FALSE;
  if (name == "isVisible") return gtk_widget_get_visible(window_) != FALSE;
  if (name == "title") {
    const char* title = gtk_window_get_title(window);
    return std::string(title != nullptr ? title : "");
  }
  if (name == "theme") return theme_name();

  GdkDisplay* display = gtk_widget_get_display(window_);
  if (name == "currentMonitor") {
    return surface != nullptr ? monitor_json(gdk_display_get_monitor_at_window(display, surface))
                              : nlohmann::json(nullptr);
  }
  if (name == "primaryMonitor") {
    // Some displays, Wayland ones among them, name no primary monitor; the first in the list then
    // stands in. With no monitor at all the answer is JSON null.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
      primary = gdk_display_get_monitor(display, 0);
    }
    return monitor_json(primary);
  }
  if (name == "availableMonitors") {
    auto monitors = nlohmann::json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }
  return std::nullopt;
}

// ---- Signals ----

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  // TRUE stops GTK's default, which is to destroy the window, so the backend's true keeps it open
  // and its false lets it go on to on_destroy.
  auto& window = *static_cast<WebWindow*>(self);
  return window.backend_.window_event(window, WindowEventKind::CloseRequested) ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  // Both pointers are cleared before the backend is told, so that the destructor does not destroy
  // the widget a second time and on_message turns away a late message.
  window.window_ = nullptr;
  window.view_ = nullptr;
  window.backend_.window_destroyed(window);
}

gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  window.backend_.focus_changed(window, true);
  return FALSE;
}

gboolean WebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto& window = *static_cast<WebWindow*>(self);
  window.backend_.focus_changed(window, false);
  return FALSE;
}

gboolean WebWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  // Runs before the window hands the key to the view: a registered combination never
  // reaches the page.
  return static_cast<WebWindow*>(self)->backend_.key_pressed(*event) ? TRUE : FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The windows show the application's own pages only. A web address opens in the
      // default browser through the pages' link behaviour, never here.
      auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(navigation);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Frames without an address or with inline content load the two about: pages, so these have
      // to pass. A null address fails all three tests and is refused.
      const bool own = is_app_address(uri) || g_strcmp0(uri, "about:blank") == 0 ||
                       g_strcmp0(uri, "about:srcdoc") == 0;
      if (own) return FALSE;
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
  // After on_destroy there is no page left to serve, so the message is declined. TRUE claims it,
  // and the answer then has to come through reply.
  if (window.view_ == nullptr) return FALSE;
  window.backend_.page_request(window, value, reply);
  return TRUE;
}

void WebWindow::on_view_close(WebKitWebView*, gpointer self) {
  // An automation session that ends closes its views.
  auto& window = *static_cast<WebWindow*>(self);
  // Destroying the widget directly skips "delete-event", so the backend is not asked and cannot
  // keep the window open as it can in on_delete.
  if (window.window_ != nullptr) gtk_widget_destroy(window.window_);
}

}  // namespace k7r::shell::gtk
