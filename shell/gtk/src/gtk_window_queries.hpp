// The window queries the pages may make (`window.k7rShell.window.<query>()`): one table that
// answers them and also gives the page-side script their names.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "k7r/shell/shell.hpp"

namespace k7r::shell::gtk {

// The answer to the named query for a window; nullopt for a name that is not a query.
// Positions and sizes are in device pixels.
std::optional<nlohmann::json> answer_window_query(GtkWidget* window, const WindowConfig& config,
                                                  std::string_view name);

// Every query's name, in the table's order, as a JSON array.
std::string window_query_names_json();

}  // namespace k7r::shell::gtk
