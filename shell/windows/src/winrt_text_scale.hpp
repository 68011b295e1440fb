// The system's text scale (Settings > Accessibility > Text size).
#pragma once

#include "k7r/expected.hpp"
#include "k7r/shell/error.hpp"

namespace k7r::shell::windows {

// UISettings.TextScaleFactor. Where the class is not registered (Windows before 10, Wine),
// the value the Text size setting stores for the user, else 1.
Expected<double, ShellError> read_text_scale();

}  // namespace k7r::shell::windows
