/*
 * Translates an accelerator into the virtual key and modifier flags that RegisterHotKey takes.
 * Keys come from arithmetic, a fixed table or the keyboard layout; one without a match gives
 * nullopt, which Shortcuts::grab() refuses as NoKey.
 */
#include "win32_keys.hpp"

namespace k7r::shell::windows {
namespace {

// Punctuation by its character on the thread's keyboard layout.
std::optional<UINT> key_of_character(wchar_t character) {
  // On a US layout '=' gives 0x00BB, so the key is 0xBB. On a German one it is Shift+0, 0x0130,
  // whose high byte rules it out.
  const SHORT scan = VkKeyScanExW(character, GetKeyboardLayout(0));
  // Low byte: the key; high byte: the shift state it needs. Only an unshifted key is the key.
  if (scan == -1 || (static_cast<unsigned>(scan) >> 8U) != 0) return std::nullopt;
  return static_cast<UINT>(static_cast<unsigned>(scan) & 0xFFU);
}

std::optional<UINT> virtual_key_of(Key key) {
  const auto index = static_cast<UINT>(key);
  // Letters and digits have their ASCII codes as virtual keys, so C is 'A' + 2. The three ranges
  // rely on consecutive values in Key.
  if (key >= Key::A && key <= Key::Z) return 'A' + (index - static_cast<UINT>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9)
    return '0' + (index - static_cast<UINT>(Key::Digit0));
  if (key >= Key::F1 && key <= Key::F24) return VK_F1 + (index - static_cast<UINT>(Key::F1));
  switch (key) {
    case Key::Enter:
      return VK_RETURN;
    case Key::Tab:
      return VK_TAB;
    case Key::Space:
      return VK_SPACE;
    case Key::Backspace:
      return VK_BACK;
    case Key::Delete:
      return VK_DELETE;
    case Key::Insert:
      return VK_INSERT;
    case Key::Escape:
      return VK_ESCAPE;
    case Key::Home:
      return VK_HOME;
    case Key::End:
      return VK_END;
    case Key::PageUp:
      return VK_PRIOR;
    case Key::PageDown:
      return VK_NEXT;
    case Key::ArrowUp:
      return VK_UP;
    case Key::ArrowDown:
      return VK_DOWN;
    case Key::ArrowLeft:
      return VK_LEFT;
    case Key::ArrowRight:
      return VK_RIGHT;
    case Key::Minus:
      // These four have virtual keys of their own on every layout and need no lookup.
      return VK_OEM_MINUS;
    case Key::Plus:
      return VK_OEM_PLUS;
    case Key::Comma:
      return VK_OEM_COMMA;
    case Key::Period:
      return VK_OEM_PERIOD;
    case Key::Equal:
      return key_of_character(L'=');
    case Key::BracketLeft:
      return key_of_character(L'[');
    case Key::BracketRight:
      return key_of_character(L']');
    case Key::Backslash:
      return key_of_character(L'\\');
    case Key::Semicolon:
      return key_of_character(L';');
    case Key::Quote:
      return key_of_character(L'\'');
    case Key::Backquote:
      return key_of_character(L'`');
    case Key::Slash:
      return key_of_character(L'/');
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<HotKey> hot_key_of(const Accelerator& accelerator) {
  const auto key = virtual_key_of(accelerator.key);
  if (!key) return std::nullopt;
  // MOD_NOREPEAT keeps a held combination from firing again and again. Ctrl+Shift adds 2 and 4 to
  // its 0x4000, giving 0x4006.
  UINT modifiers = MOD_NOREPEAT;
  if ((accelerator.modifiers & CTRL) != 0) modifiers |= MOD_CONTROL;
  if ((accelerator.modifiers & ALT) != 0) modifiers |= MOD_ALT;
  if ((accelerator.modifiers & SHIFT) != 0) modifiers |= MOD_SHIFT;
  if ((accelerator.modifiers & SUPER) != 0) modifiers |= MOD_WIN;
  return HotKey{modifiers, *key};
}

}  // namespace k7r::shell::windows
