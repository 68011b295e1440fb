// Accelerator texts ("CmdOrCtrl+Shift+Delete", "Alt+ArrowLeft", "F11") parsed into modifiers
// and one key that does not depend on any toolkit. Backends map the result to their own key
// codes; the text itself is what the application registers and unregisters.
#pragma once

#include <cstdint>
#include <string_view>

#include "k7r/expected.hpp"
#include "k7r/shell/error.hpp"

namespace k7r::shell {

// Bit set of modifier keys. "CmdOrCtrl" and "Ctrl" both give Ctrl on this platform; "Super"
// (also written "Cmd", "Command", "Meta") is the logo key.
enum Modifier : std::uint8_t {
  NO_MODIFIER = 0,
  CTRL = 1U << 0U,
  ALT = 1U << 1U,
  SHIFT = 1U << 2U,
  SUPER = 1U << 3U,
};

// The key of a combination, named after its place on a US keyboard.
enum class Key : std::uint8_t {
  // clang-format off
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
  Enter, Tab, Space, Backspace, Delete, Insert, Escape,
  Home, End, PageUp, PageDown, ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
  Minus, Equal, Plus, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
  Comma, Period, Slash,
  // clang-format on
};

struct Accelerator {
  std::uint8_t modifiers = NO_MODIFIER;  // bits of Modifier
  Key key = Key::A;

  friend bool operator==(const Accelerator&, const Accelerator&) = default;
  friend auto operator<=>(const Accelerator&, const Accelerator&) = default;
};

// Modifier names and exactly one key name joined by "+", names compared without regard to
// case; an empty part (before, between or after the "+"), a repeated modifier, a missing or
// second key, or an unknown name is an error whose text quotes the accelerator.
Expected<Accelerator, ShellError> parse_accelerator(std::string_view text);

}  // namespace k7r::shell
