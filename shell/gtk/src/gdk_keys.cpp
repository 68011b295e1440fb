/*
 * Translates between the program's accelerators and GDK's key values, modifier masks and key
 * names. A shortcut goes out through keyval_of() and keystring_of(), and a key event comes in
 * through modifiers_of() and keyvals_of(). The two directions must agree on one form, lower-case
 * letters and the main Tab and Return keys, or a pressed key would not equal the registered one.
 */
#include <algorithm>

#include "gdk_keys.hpp"

namespace k7r::shell::gtk {

// Letters, digits and function keys are computed by offset, so their enumerators must stay
// contiguous and in order: Key::F24 lies 23 past Key::F1 and gives GDK_KEY_F24. A key without a
// case gives GDK_KEY_VoidSymbol.
guint keyval_of(Key key) {
  const auto index = static_cast<guint>(key);
  if (key >= Key::A && key <= Key::Z) return GDK_KEY_a + (index - static_cast<guint>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) {
    return GDK_KEY_0 + (index - static_cast<guint>(Key::Digit0));
  }
  if (key >= Key::F1 && key <= Key::F24) return GDK_KEY_F1 + (index - static_cast<guint>(Key::F1));
  switch (key) {
    case Key::Enter:
      return GDK_KEY_Return;
    case Key::Tab:
      return GDK_KEY_Tab;
    case Key::Space:
      return GDK_KEY_space;
    case Key::Backspace:
      return GDK_KEY_BackSpace;
    case Key::Delete:
      return GDK_KEY_Delete;
    case Key::Insert:
      return GDK_KEY_Insert;
    case Key::Escape:
      return GDK_KEY_Escape;
    case Key::Home:
      return GDK_KEY_Home;
    case Key::End:
      return GDK_KEY_End;
    case Key::PageUp:
      return GDK_KEY_Page_Up;
    case Key::PageDown:
      return GDK_KEY_Page_Down;
    case Key::ArrowUp:
      return GDK_KEY_Up;
    case Key::ArrowDown:
      return GDK_KEY_Down;
    case Key::ArrowLeft:
      return GDK_KEY_Left;
    case Key::ArrowRight:
      return GDK_KEY_Right;
    case Key::Minus:
      return GDK_KEY_minus;
    case Key::Equal:
      return GDK_KEY_equal;
    case Key::Plus:
      return GDK_KEY_plus;
    case Key::BracketLeft:
      return GDK_KEY_bracketleft;
    case Key::BracketRight:
      return GDK_KEY_bracketright;
    case Key::Backslash:
      return GDK_KEY_backslash;
    case Key::Semicolon:
      return GDK_KEY_semicolon;
    case Key::Quote:
      return GDK_KEY_apostrophe;
    case Key::Backquote:
      return GDK_KEY_grave;
    case Key::Comma:
      return GDK_KEY_comma;
    case Key::Period:
      return GDK_KEY_period;
    case Key::Slash:
      return GDK_KEY_slash;
    default:
      return GDK_KEY_VoidSymbol;
  }
}

std::uint8_t modifiers_of(guint state) {
  // Lock keys (Caps Lock, Num Lock) and mouse buttons play no part.
  std::uint8_t modifiers = NO_MODIFIER;
  if ((state & GDK_CONTROL_MASK) != 0) modifiers |= CTRL;
  if ((state & GDK_MOD1_MASK) != 0) modifiers |= ALT;
  if ((state & GDK_SHIFT_MASK) != 0) modifiers |= SHIFT;
  // The Super key may be reported as its own mask or as Mod4, so either one counts.
  if ((state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) != 0) modifiers |= SUPER;
  return modifiers;
}

// The modifiers have a fixed order, so one combination yields one string, whatever order it was
// typed in. Ctrl+Shift+A gives "<Ctrl><Shift>a", with a small letter because keyval_of() returns
// the lower-case value.
std::string keystring_of(const Accelerator& accelerator) {
  std::string text;
  if ((accelerator.modifiers & CTRL) != 0) text += "<Ctrl>";
  if ((accelerator.modifiers & ALT) != 0) text += "<Alt>";
  if ((accelerator.modifiers & SHIFT) != 0) text += "<Shift>";
  if ((accelerator.modifiers & SUPER) != 0) text += "<Super>";
  const char* name = gdk_keyval_name(keyval_of(accelerator.key));
  text += name != nullptr ? name : "VoidSymbol";
  return text;
}

std::vector<guint> keyvals_of(const GdkEventKey& event) {
  auto normal = [](guint keyval) {
    keyval = gdk_keyval_to_lower(keyval);
    switch (keyval) {
      case GDK_KEY_ISO_Left_Tab:
        return static_cast<guint>(GDK_KEY_Tab);
      case GDK_KEY_KP_Enter:
        return static_cast<guint>(GDK_KEY_Return);
      default:
        return keyval;
    }
  };
  // On a US keyboard Shift+1 gives exclam as pressed and then 1 from the translation without
  // modifiers. The event's group keeps the second lookup in the active layout; if it finds
  // nothing, only the first value is returned.
  std::vector<guint> keyvals{normal(event.keyval)};
  guint plain = 0;
  if (gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          event.hardware_keycode, static_cast<GdkModifierType>(0),
                                          event.group, &plain, nullptr, nullptr, nullptr)) {
    plain = normal(plain);
    if (std::find(keyvals.begin(), keyvals.end(), plain) == keyvals.end()) keyvals.push_back(plain);
  }
  return keyvals;
}

}  // namespace k7r::shell::gtk
