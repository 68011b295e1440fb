// The GTK backend's helpers that need no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gdk_keys.hpp"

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

}  // namespace
}  // namespace k7r::shell::gtk
