// The desktop's text scale factor (GSettings).
#pragma once

namespace k7r::shell::gtk {

// 1 when the desktop does not say.
double read_text_scale();

}  // namespace k7r::shell::gtk
