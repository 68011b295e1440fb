// Compiles the generated window icon header once, so that a broken header
// fails the build of this library rather than of its users.
#include <k7r/app/window_icon_rgba.hpp>

namespace k7r::app {

static_assert(WINDOW_ICON_WIDTH == 256 && WINDOW_ICON_HEIGHT == 256);
static_assert(sizeof WINDOW_ICON_RGBA == 256 * 256 * 4);

}  // namespace k7r::app
