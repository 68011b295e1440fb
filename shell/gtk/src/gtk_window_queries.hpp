// The answers to the window queries the pages may make (`window.k7rShell.window.<query>()`;
// their names are in shell/src/page_names.hpp).
#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"
#include "page_names.hpp"

namespace k7r::shell::gtk {

// The answer to the query for a window. Positions and sizes are in device pixels.
nlohmann::json answer_window_query(GtkWidget* window, const WindowConfig& config,
                                   WindowQuery query);

}  // namespace k7r::shell::gtk
