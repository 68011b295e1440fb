// The GTK backend's helpers that need no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gdk_keys.hpp"
#include "gtk_page_zoom.hpp"

namespace k7r::shell::gtk {
namespace {

// A key grab is named by its keystring; the toolkit must read every combination the
// application blocks back as the same key and modifiers.
TEST(Keystring, EveryCombinationReadsBackAsItsKeyAndModifiers) {
  const char* texts[] = {"CmdOrCtrl+Shift+Delete",
                         "Alt+ArrowLeft",
                         "CmdOrCtrl+[",
                         "CmdOrCtrl+]",
                         "Shift+Space",
                         "PageDown",
                         "CmdOrCtrl+PageUp",
                         "CmdOrCtrl+Backslash",
                         "CmdOrCtrl+Enter",
                         "CmdOrCtrl+Shift+Tab",
                         "Shift+Tab",
                         "Ctrl+F5",
                         "Shift+F11",
                         "CmdOrCtrl+0",
                         "Alt+Shift+I",
                         "Alt+Home",
                         "CmdOrCtrl+Q",
                         "Alt+F4",
                         "Super+Slash",
                         "Ctrl+Plus",
                         "Ctrl+Quote",
                         "Ctrl+Backquote"};
  for (const char* text : texts) {
    auto accelerator = parse_accelerator(text);
    ASSERT_TRUE(accelerator) << text;
    const std::string keystring = keystring_of(accelerator.value());
    guint keyval = 0;
    GdkModifierType mask{};
    gtk_accelerator_parse(keystring.c_str(), &keyval, &mask);
    EXPECT_EQ(keyval, keyval_of(accelerator.value().key)) << text << " as " << keystring;
    EXPECT_NE(keyval, 0U) << text << " as " << keystring;
    EXPECT_EQ(modifiers_of(mask), accelerator.value().modifiers) << text << " as " << keystring;
  }
}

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
}  // namespace k7r::shell::gtk
