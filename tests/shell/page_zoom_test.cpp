// The zoom that keeps a page enlarged by the text scale inside its window, which both backends
// apply.
#include "page_zoom.hpp"

#include <gtest/gtest.h>

namespace k7r::shell {
namespace {

// The page's size on screen is text scale times zoom level: it grows with the text scale
// until it fills the window, and then stays whole at the window's size.
TEST(PageZoom, TheEnlargedPageIsKeptWithinTheWindow) {
  constexpr LogicalSize DESIGN{800, 500};
  struct Case {
    double text_scale;
    LogicalSize inner;
    double level;
  };
  const Case cases[] = {
      {1.0, {800, 500}, 1.0},    // default text size
      {1.25, {1000, 625}, 1.0},  // the window grew with the text: the page fits
      {1.5, {1200, 750}, 1.0},   // the largest window, exactly filled
      {2.0, {1200, 750}, 0.75},  // beyond it: 2 x 0.75 = 1.5, the window's own factor
      {3.0, {1200, 750}, 0.5},   // 3 x 0.5 = 1.5
      {2.0, {1600, 750}, 0.75},  // the tighter side decides
      {0.8, {800, 500}, 1.0},    // smaller text leaves the page to the engine
      {0.0, {800, 500}, 1.0},    // nothing published
      {-1.0, {800, 500}, 1.0},   // nor anything sensible
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(fitting_zoom_level(c.text_scale, c.inner, DESIGN), c.level)
        << c.text_scale << " in " << c.inner.width << "x" << c.inner.height;
  }
}

}  // namespace
}  // namespace k7r::shell
