// The text scale the desktop publishes to GTK (the zoom that keeps the enlarged page inside its
// window is the shared page_zoom.hpp).
#pragma once

#include <gtk/gtk.h>

#include "page_zoom.hpp"

namespace k7r::shell::gtk {

// The text scale the desktop publishes to GTK, its font resolution over 96 dpi, which
// WebKitGTK applies to every page as a zoom on top of the view's zoom level; 1 when none is
// published.
double published_text_scale(GtkSettings* settings);

}  // namespace k7r::shell::gtk
