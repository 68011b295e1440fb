// The labels of the program's two windows, by which the pages and the hooks name them.
#pragma once

#include <string_view>

namespace k7r::app {

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view SPLASH_WINDOW = "splashscreen";

}  // namespace k7r::app
