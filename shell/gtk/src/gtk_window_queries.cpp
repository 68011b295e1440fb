/*
 * Answers one page query about a window as a JSON value. Each call first gathers the widget, its
 * GDK surface, scale and state into one Facts value, then a switch picks the helper or GTK getter
 * that produces the answer. GTK reports geometry in logical units, so the helpers multiply by a
 * scale factor before building JSON. A window without a surface yet is still answered, from GTK's
 * own values or with null.
 */
#include "gtk_window_queries.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {
namespace {

// What every query looks at, read once per query.
struct Facts {
  // The same object as `window`, kept under both types to spare casts in the helpers.
  GtkWidget* widget;
  GtkWindow* window;
  GdkWindow* surface;  // nullptr before the window is realized
  int scale;
  GdkWindowState state;
  // Borrowed from the caller, so a Facts value must not outlive the query it was built for.
  const WindowConfig& config;
};

nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }

nlohmann::json monitor_json(GdkMonitor* monitor) {
  // Becomes JSON null, which lets callers pass on a failed monitor lookup without checking it.
  if (monitor == nullptr) return nullptr;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // Uses the monitor's own scale, not the window's: a 1920 by 1080 logical area at scale 2 is
  // reported as 3840 by 2160.
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // Both branches are wrapped in json because a conditional needs one common type; a monitor
  // without a model gets a null name.
  return {{"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"position", position_json(area.x * scale, area.y * scale)},
          {"size", size_json(area.width * scale, area.height * scale)},
          {"scaleFactor", scale}};
}

std::string theme_name() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return "light";
  gboolean prefer_dark = FALSE;
  gchar* raw_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &raw_name, nullptr);
  // g_object_get hands over a newly allocated string, which this handle frees.
  const GCharPtr name(raw_name);
  std::string theme = name ? name.get() : "";
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(theme.begin(), theme.end(), theme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Either sign is enough: with the preference off, "Adwaita-dark" still gives "dark" through its
  // name.
  return prefer_dark || theme.find("dark") != std::string::npos ? "dark" : "light";
}

GdkRectangle frame_of(const Facts& facts) {
  GdkRectangle frame{};
  if (facts.surface != nullptr) {
    // The extents include the window manager's title bar and borders; the fallback below has no
    // such frame to measure.
    gdk_window_get_frame_extents(facts.surface, &frame);
  } else {
    gtk_window_get_position(facts.window, &frame.x, &frame.y);
    gtk_window_get_size(facts.window, &frame.width, &frame.height);
  }
  return frame;
}

nlohmann::json inner_position(const Facts& facts) {
  int x = 0;
  int y = 0;
  if (facts.surface != nullptr) {
    // The origin is that of the surface itself in root coordinates, so it can differ from the
    // frame's corner by the decorations.
    gdk_window_get_origin(facts.surface, &x, &y);
  } else {
    gtk_window_get_position(facts.window, &x, &y);
  }
  return position_json(x * facts.scale, y * facts.scale);
}

nlohmann::json inner_size(const Facts& facts) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(facts.window, &width, &height);
  return size_json(width * facts.scale, height * facts.scale);
}

nlohmann::json outer_position(const Facts& facts) {
  const GdkRectangle frame = frame_of(facts);
  return position_json(frame.x * facts.scale, frame.y * facts.scale);
}

nlohmann::json outer_size(const Facts& facts) {
  const GdkRectangle frame = frame_of(facts);
  return size_json(frame.width * facts.scale, frame.height * facts.scale);
}

nlohmann::json current_monitor(const Facts& facts) {
  // Without a surface the window is not yet on any monitor, so the answer is null.
  if (facts.surface == nullptr) return nullptr;
  return monitor_json(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(facts.widget), facts.surface));
}

nlohmann::json primary_monitor(const Facts& facts) {
  GdkDisplay* display = gtk_widget_get_display(facts.widget);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Some displays name no primary monitor, as under Wayland; the first one stands in, and null is
  // left for a display with no monitors.
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
    primary = gdk_display_get_monitor(display, 0);
  }
  return monitor_json(primary);
}

nlohmann::json available_monitors(const Facts& facts) {
  GdkDisplay* display = gtk_widget_get_display(facts.widget);
  auto monitors = nlohmann::json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

nlohmann::json answer(const Facts& f, WindowQuery query) {
  switch (query) {
    case WindowQuery::ScaleFactor:
      return f.scale;
    case WindowQuery::InnerPosition:
      return inner_position(f);
    case WindowQuery::OuterPosition:
      return outer_position(f);
    case WindowQuery::InnerSize:
      return inner_size(f);
    case WindowQuery::OuterSize:
      return outer_size(f);
    case WindowQuery::IsFullscreen:
      // The state is a bit mask, so the flag is tested on its own whatever other bits are set.
      return (f.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case WindowQuery::IsMinimized:
      return (f.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowQuery::IsMaximized:
      return gtk_window_is_maximized(f.window) != FALSE;
    case WindowQuery::IsFocused:
      return gtk_window_is_active(f.window) != FALSE;
    case WindowQuery::IsDecorated:
      return gtk_window_get_decorated(f.window) != FALSE;
    case WindowQuery::IsResizable:
      return gtk_window_get_resizable(f.window) != FALSE;
    case WindowQuery::IsMaximizable:
      // Needs both the configured flag and the window's present resizability, so a fixed-size
      // window answers false even if configured as maximizable.
      return f.config.maximizable && gtk_window_get_resizable(f.window);
    case WindowQuery::IsMinimizable:
      return f.config.minimizable;
    case WindowQuery::IsClosable:
      return gtk_window_get_deletable(f.window) != FALSE;
    case WindowQuery::IsVisible:
      // This is the widget's show flag, not what the user can see: a minimized window still
      // answers true.
      return gtk_widget_get_visible(f.widget) != FALSE;
    case WindowQuery::Title: {
      const char* title = gtk_window_get_title(f.window);
      return std::string(title != nullptr ? title : "");
    }
    case WindowQuery::CurrentMonitor:
      return current_monitor(f);
    case WindowQuery::PrimaryMonitor:
      return primary_monitor(f);
    case WindowQuery::AvailableMonitors:
      return available_monitors(f);
    case WindowQuery::Theme:
      return theme_name();
  }
  // Reached only by a value outside the cases above, which is answered with null.
  return nullptr;
}

}  // namespace

nlohmann::json answer_window_query(GtkWidget* window, const WindowConfig& config,
                                   WindowQuery query) {
  // Null until the window is realized; the state then stays zero, so the fullscreen and minimized
  // queries answer false.
  GdkWindow* surface = gtk_widget_get_window(window);
  // The initializers follow the declaration order of the fields in Facts and must be kept in step
  // with it.
  const Facts facts{window,
                    GTK_WINDOW(window),
                    surface,
                    gtk_widget_get_scale_factor(window),
                    surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{},
                    config};
  return answer(facts, query);
}

}  // namespace k7r::shell::gtk
