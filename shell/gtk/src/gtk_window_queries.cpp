#include "gtk_window_queries.hpp"

#include <algorithm>
#include <cctype>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {
namespace {

// What every query looks at, read once per query.
struct Facts {
  GtkWidget* widget;
  GtkWindow* window;
  GdkWindow* surface;  // nullptr before the window is realized
  int scale;
  GdkWindowState state;
  const WindowConfig& config;
};

nlohmann::json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }
nlohmann::json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }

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

GdkRectangle frame_of(const Facts& facts) {
  GdkRectangle frame{};
  if (facts.surface != nullptr) {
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
  if (facts.surface == nullptr) return nullptr;
  return monitor_json(
      gdk_display_get_monitor_at_window(gtk_widget_get_display(facts.widget), facts.surface));
}

nlohmann::json primary_monitor(const Facts& facts) {
  GdkDisplay* display = gtk_widget_get_display(facts.widget);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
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

struct Query {
  std::string_view name;
  nlohmann::json (*answer)(const Facts&);
};

// The page-side script offers exactly these names (see window_query_names_json).
constexpr Query QUERIES[] = {
    {"scaleFactor", [](const Facts& f) -> nlohmann::json { return f.scale; }},
    {"innerPosition", &inner_position},
    {"outerPosition", &outer_position},
    {"innerSize", &inner_size},
    {"outerSize", &outer_size},
    {"isFullscreen",
     [](const Facts& f) -> nlohmann::json { return (f.state & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
    {"isMinimized",
     [](const Facts& f) -> nlohmann::json { return (f.state & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
    {"isMaximized",
     [](const Facts& f) -> nlohmann::json { return gtk_window_is_maximized(f.window) != FALSE; }},
    {"isFocused",
     [](const Facts& f) -> nlohmann::json { return gtk_window_is_active(f.window) != FALSE; }},
    {"isDecorated",
     [](const Facts& f) -> nlohmann::json { return gtk_window_get_decorated(f.window) != FALSE; }},
    {"isResizable",
     [](const Facts& f) -> nlohmann::json { return gtk_window_get_resizable(f.window) != FALSE; }},
    {"isMaximizable",
     [](const Facts& f) -> nlohmann::json {
       return f.config.maximizable && gtk_window_get_resizable(f.window);
     }},
    {"isMinimizable", [](const Facts& f) -> nlohmann::json { return f.config.minimizable; }},
    {"isClosable",
     [](const Facts& f) -> nlohmann::json { return gtk_window_get_deletable(f.window) != FALSE; }},
    {"isVisible",
     [](const Facts& f) -> nlohmann::json { return gtk_widget_get_visible(f.widget) != FALSE; }},
    {"title",
     [](const Facts& f) -> nlohmann::json {
       const char* title = gtk_window_get_title(f.window);
       return std::string(title != nullptr ? title : "");
     }},
    {"currentMonitor", &current_monitor},
    {"primaryMonitor", &primary_monitor},
    {"availableMonitors", &available_monitors},
    {"theme", [](const Facts&) -> nlohmann::json { return theme_name(); }},
};

}  // namespace

std::optional<nlohmann::json> answer_window_query(GtkWidget* window, const WindowConfig& config,
                                                  std::string_view name) {
  const auto* query = std::find_if(std::begin(QUERIES), std::end(QUERIES),
                                   [&](const Query& entry) { return entry.name == name; });
  if (query == std::end(QUERIES)) return std::nullopt;
  GdkWindow* surface = gtk_widget_get_window(window);
  const Facts facts{window,
                    GTK_WINDOW(window),
                    surface,
                    gtk_widget_get_scale_factor(window),
                    surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState{},
                    config};
  return query->answer(facts);
}

std::string window_query_names_json() {
  auto names = nlohmann::json::array();
  for (const auto& query : QUERIES) names.push_back(query.name);
  return names.dump();
}

}  // namespace k7r::shell::gtk
