/*
 * Fits the main window to the system's text scale. The scale read from the application is
 * multiplied into the base size, brought within the minimum and maximum, and applied to the
 * window. The page's pixel ratio command enters by looking up the main window and then takes the
 * same path. A missing window, an unreadable scale and a refused resize all come back as a window
 * resize error.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "k7r/app/config.hpp"
#include "k7r/app/window_labels.hpp"
#include "k7r/output.hpp"

namespace k7r::app {

namespace {

// Casting NaN or an out-of-range double to int is undefined behaviour, so those cases are settled
// before the cast; the infinities end at the limits too.
int saturate_to_int32(double value) {
  if (std::isnan(value)) return 0;
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  if (value <= low) return std::numeric_limits<std::int32_t>::min();
  if (value >= high) return std::numeric_limits<std::int32_t>::max();
  return static_cast<int>(value);
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

shell::LogicalSize window_size_for_scale(double scale) {
  // Rounding up keeps a fraction of a pixel from being lost: a scaled width of 500.2 becomes 501
  // before the clamp.
  const int w = saturate_to_int32(std::ceil(BASE_WINDOW_SIZE.width * scale));
  const int h = saturate_to_int32(std::ceil(BASE_WINDOW_SIZE.height * scale));
  return {clamp(w, MIN_WINDOW_SIZE.width, MAX_WINDOW_SIZE.width),
          clamp(h, MIN_WINDOW_SIZE.height, MAX_WINDOW_SIZE.height)};
}

std::string format_scale(double scale) {
  // Fixed notation without a precision is the shortest text that reads back as `scale`;
  // the largest double takes 309 digits, the smallest 5e-324 takes 326 characters.
  char buf[400];
  // to_chars writes no terminating null, so the string is cut at the returned end.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, scale, std::chars_format::fixed);
  if (ec != std::errc()) return "?";
  return std::string(buf, end);
}

AppResult<void> set_window_size(shell::Application& app, shell::Window& window) {
  auto scale = app.text_scale_factor();
  if (!scale) return unexpected(AppError::window_resize_failed(scale.error().message));

  const shell::LogicalSize size = window_size_for_scale(scale.value());
  // Written before the resize, so the line shows the size asked for even when setting it fails.
  write_line("Setting window size to " + std::to_string(size.width) + "x" +
             std::to_string(size.height) + " with scale factor " + format_scale(scale.value()));
  if (auto set = window.set_inner_size(size); !set) {
    return unexpected(AppError::window_resize_failed(set.error().message));
  }
  return {};
}

AppResult<void> on_device_pixel_ratio_changed(shell::Application& app) {
  shell::Window* main = app.window(MAIN_WINDOW);
  if (main == nullptr) {
    return unexpected(AppError::window_resize_failed("no window labelled \"main\""));
  }
  return set_window_size(app, *main);
}

}  // namespace k7r::app
