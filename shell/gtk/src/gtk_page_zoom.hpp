// The zoom of a page laid out for one window size, when the desktop's text scale enlarges it.
#pragma once

#include <gtk/gtk.h>

#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

// The zoom level that keeps a page laid out for `design` within `inner` (both logical sizes)
// when the web view already enlarges every page by `text_scale`: 1 while the enlarged page
// fits, else the level at which it just fits. A text scale that is not positive counts as 1.
double fitting_zoom_level(double text_scale, LogicalSize inner, LogicalSize design);

// The text scale the desktop publishes to GTK, its font resolution over 96 dpi, which
// WebKitGTK applies to every page as a zoom on top of the view's zoom level; 1 when none is
// published.
double published_text_scale(GtkSettings* settings);

}  // namespace k7r::shell::gtk
