#include "gtk_page_zoom.hpp"

namespace k7r::shell::gtk {
namespace {

// GTK's font resolution is in 1024ths of a dot per inch; 96 dpi is the default text size.
constexpr double DEFAULT_XFT_DPI = 96.0 * 1024.0;

}  // namespace

double published_text_scale(GtkSettings* settings) {
  if (settings == nullptr) return 1.0;
  gint dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  return dpi > 0 ? dpi / DEFAULT_XFT_DPI : 1.0;
}

}  // namespace k7r::shell::gtk
