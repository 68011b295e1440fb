// The default window icon: the application icon's 256 x 256 artwork (packaging/icons/), built
// in as 8-bit RGBA pixels.
#include <k7r/app/window_icon_rgba.hpp>

#include "k7r/app/main.hpp"

namespace k7r::app {

shell::Icon window_icon() { return {WINDOW_ICON_WIDTH, WINDOW_ICON_HEIGHT, WINDOW_ICON_RGBA}; }

}  // namespace k7r::app
