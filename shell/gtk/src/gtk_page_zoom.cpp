#include "gtk_page_zoom.hpp"

#include <algorithm>

namespace k7r::shell::gtk {
namespace {

// GTK's font resolution is in 1024ths of a dot per inch; 96 dpi is the default text size.
constexpr double DEFAULT_XFT_DPI = 96.0 * 1024.0;

}  // namespace

double fitting_zoom_level(double text_scale, LogicalSize inner, LogicalSize design) {
  if (!(text_scale > 0) || design.width <= 0 || design.height <= 0) return 1.0;
  const double fit = std::min(static_cast<double>(inner.width) / design.width,
                              static_cast<double>(inner.height) / design.height);
  return text_scale <= fit ? 1.0 : fit / text_scale;
}

double published_text_scale(GtkSettings* settings) {
  if (settings == nullptr) return 1.0;
  gint dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  return dpi > 0 ? dpi / DEFAULT_XFT_DPI : 1.0;
}

}  // namespace k7r::shell::gtk
