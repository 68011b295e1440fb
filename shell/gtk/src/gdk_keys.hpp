// Accelerators in the toolkit's terms: key values, modifier masks and key-grab names.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "k7r/shell/accelerator.hpp"

namespace k7r::shell::gtk {

guint keyval_of(Key key);
// The accelerator modifiers held in an event's state.
std::uint8_t modifiers_of(guint state);
// The name a key grab uses for the combination, e.g. "<Ctrl><Shift>Delete".
std::string keystring_of(const Accelerator& accelerator);
// The keyvals a key event stands for: as pressed (lower case, Shift+Tab as Tab) and as the
// same physical key without modifiers.
std::vector<guint> keyvals_of(const GdkEventKey& event);

}  // namespace k7r::shell::gtk
