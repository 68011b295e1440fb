// The pages' window queries, answered from Win32 in device pixels (as on GTK).
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"
#include "page_names.hpp"

namespace k7r::shell::windows {

nlohmann::json query_window(HWND window, const WindowConfig& config, WindowQuery query);

}  // namespace k7r::shell::windows
