// Accelerator → the virtual key and modifier flags of RegisterHotKey.
#pragma once

#include <windows.h>

#include <optional>

#include "k7r/shell/accelerator.hpp"

namespace k7r::shell::windows {

struct HotKey {
  UINT modifiers = 0;  // MOD_* with MOD_NOREPEAT: a held key is one press
  UINT virtual_key = 0;
};

// nullopt when the keyboard has no key for the combination (punctuation whose character
// needs further modifiers on the thread's layout).
std::optional<HotKey> hot_key_of(const Accelerator& accelerator);

}  // namespace k7r::shell::windows
