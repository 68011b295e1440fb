// The zoom of a page laid out for one window size, when the text scale enlarges it: written
// once for every backend (GTK sets it as the view's zoom level, Windows folds it into the
// view's rasterization scale).
#pragma once

#include "k7r/shell/shell.hpp"

namespace k7r::shell {

// The zoom level that keeps a page laid out for `design` within `inner` (both logical sizes)
// when the web view already enlarges every page by `text_scale`: 1 while the enlarged page
// fits, else the level at which it just fits. A text scale that is not positive counts as 1.
double fitting_zoom_level(double text_scale, LogicalSize inner, LogicalSize design);

}  // namespace k7r::shell
