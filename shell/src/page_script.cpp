/*
 * Builds the script text as a single call: the common script, then in parentheses the names as
 * JSON and the chosen transport's script.
 */
#include "page_script.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

#include "page_names.hpp"

namespace k7r::shell {
namespace {

// The scripts' texts, compiled in by the build (shell/page/embed_text.cmake).
#include "page_script.inc"
#include "transport_webkit.inc"
#include "transport_webview2.inc"

template <class Table>
nlohmann::json names_of(const Table& table) {
  auto names = nlohmann::json::array();
  // The order of the table is kept in the array.
  for (const auto& entry : table) names.push_back(entry.name);
  return names;
}

}  // namespace

std::string page_names_json() {
  const nlohmann::json names = {
      {"global", SHELL_GLOBAL},
      {"handler", MESSAGE_HANDLER},
      {"event", PAGE_EVENT},
      {"deepest", DEEPEST_REQUEST},
      {"appQueries", names_of(APP_QUERIES)},
      {"windowQueries", names_of(WINDOW_QUERIES)},
  };
  return names.dump();
}

std::string page_script(PageTransport transport) {
  const std::string_view transport_script =
      transport == PageTransport::WebKit ? TRANSPORT_WEBKIT : TRANSPORT_WEBVIEW2;
  // The result reads PAGE_SCRIPT({...}, transport); so the common script must be an expression
  // that can be called, and the transport one that can stand as an argument.
  std::string script(PAGE_SCRIPT);
  script += "(";
  script += page_names_json();
  script += ",\n";
  script += transport_script;
  script += ");\n";
  return script;
}

}  // namespace k7r::shell
