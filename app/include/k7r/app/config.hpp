// The main window's size, which grows with the system's text scale.
#pragma once

#include <string>

#include "k7r/app/app_error.hpp"
#include "k7r/app/program_facts.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::app {

// Logical units: the base size (BASE_WINDOW_SIZE, program_facts.hpp) is multiplied by the text
// scale, then clamped.
inline constexpr shell::LogicalSize MIN_WINDOW_SIZE = BASE_WINDOW_SIZE;
inline constexpr shell::LogicalSize MAX_WINDOW_SIZE{1200, 750};

// ceil(base * scale), saturated to 32-bit (not-a-number gives 0), then clamped.
shell::LogicalSize window_size_for_scale(double scale);

// The shortest text that reads back as the same double, never with an exponent: 1 -> "1",
// 1.25 -> "1.25".
std::string format_scale(double scale);

// Reads the text scale, writes "Setting window size to {w}x{h} with scale factor {s}" and
// sets the window's inner size. WindowResizeFailed when the scale cannot be read (nothing is
// written then) or the size cannot be set (after the line).
AppResult<void> set_window_size(shell::Application& app, shell::Window& window);

// Sizes the window labelled "main", whichever page asked.
AppResult<void> on_device_pixel_ratio_changed(shell::Application& app);

}  // namespace k7r::app
