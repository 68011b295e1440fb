/*
 * Zooms a text-enlarged page back down to fit its window.
 */
#include "page_zoom.hpp"

#include <algorithm>

namespace k7r::shell {

double fitting_zoom_level(double text_scale, LogicalSize inner, LogicalSize design) {
  if (!(text_scale > 0) || design.width <= 0 || design.height <= 0) return 1.0;
  const double fit = std::min(static_cast<double>(inner.width) / design.width,
                              static_cast<double>(inner.height) / design.height);
  // At scale 1.5, with 1000x600 inside and a design of 800x600, fit is 1 and the zoom about 0.67.
  return text_scale <= fit ? 1.0 : fit / text_scale;
}

}  // namespace k7r::shell
