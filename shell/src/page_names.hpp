// The names the pages and the native side share, written here once: the page-side script is
// handed them when it is put together (see page_script.hpp), and every backend reads them here.
//
// Transports of a page's requests (page -> native, answered once):
//   WebKit:   window.webkit.messageHandlers[MESSAGE_HANDLER].postMessage(request) returns a
//             promise of the answer {"ok": <bool>, "value": <json>}.
//   WebView2: window.chrome.webview.postMessage(envelope) with the envelope
//             {"id": <integer>, "request": <the request object>}; the native side posts back
//             {"id": <the same integer>, "ok": <bool>, "value": <json>}, which arrives as a
//             "message" event of window.chrome.webview. Ids are counted from 1 per document;
//             an answer whose id is not pending is ignored.
// A request is an object {"kind": <text>, ...}. Events (native -> page) are the same script on
// every backend (event_script in page_messages.hpp): a DOM event PAGE_EVENT on `window`.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace k7r::shell {

// The global object the pages use (`window.k7rShell`), and the WebKit script message handler
// the page-side script posts to: the same word, so the page sees one name.
inline constexpr std::string_view SHELL_GLOBAL = "k7rShell";
inline constexpr std::string_view MESSAGE_HANDLER = SHELL_GLOBAL;

// The DOM event that carries a native event to a page; its detail is {event, payload}.
inline constexpr std::string_view PAGE_EVENT = "k7r-shell:event";

// The deepest nesting of objects and arrays a request may have, the request itself counted as
// one level. The page-side script refuses deeper arguments before posting; the native side
// refuses a deeper request posted past the script.
inline constexpr int DEEPEST_REQUEST = 256;

// The scheme the application's own pages are served from (app://localhost/<path>).
inline constexpr std::string_view APP_SCHEME = "app";

// The application queries the pages may make (`k7rShell.app.<name>()`).
enum class AppQuery { Name, Version, ShellVersion };

// The window queries the pages may make (`k7rShell.window.<name>()`), answered by the backend
// for the calling window.
enum class WindowQuery {
  ScaleFactor,
  InnerPosition,
  OuterPosition,
  InnerSize,
  OuterSize,
  IsFullscreen,
  IsMinimized,
  IsMaximized,
  IsFocused,
  IsDecorated,
  IsResizable,
  IsMaximizable,
  IsMinimizable,
  IsClosable,
  IsVisible,
  Title,
  CurrentMonitor,
  PrimaryMonitor,
  AvailableMonitors,
  Theme,
};

template <class Query>
struct QueryName {
  Query query;
  std::string_view name;
};

inline constexpr std::array<QueryName<AppQuery>, 3> APP_QUERIES{{
    {AppQuery::Name, "name"},
    {AppQuery::Version, "version"},
    {AppQuery::ShellVersion, "shellVersion"},
}};

inline constexpr std::array<QueryName<WindowQuery>, 20> WINDOW_QUERIES{{
    {WindowQuery::ScaleFactor, "scaleFactor"},
    {WindowQuery::InnerPosition, "innerPosition"},
    {WindowQuery::OuterPosition, "outerPosition"},
    {WindowQuery::InnerSize, "innerSize"},
    {WindowQuery::OuterSize, "outerSize"},
    {WindowQuery::IsFullscreen, "isFullscreen"},
    {WindowQuery::IsMinimized, "isMinimized"},
    {WindowQuery::IsMaximized, "isMaximized"},
    {WindowQuery::IsFocused, "isFocused"},
    {WindowQuery::IsDecorated, "isDecorated"},
    {WindowQuery::IsResizable, "isResizable"},
    {WindowQuery::IsMaximizable, "isMaximizable"},
    {WindowQuery::IsMinimizable, "isMinimizable"},
    {WindowQuery::IsClosable, "isClosable"},
    {WindowQuery::IsVisible, "isVisible"},
    {WindowQuery::Title, "title"},
    {WindowQuery::CurrentMonitor, "currentMonitor"},
    {WindowQuery::PrimaryMonitor, "primaryMonitor"},
    {WindowQuery::AvailableMonitors, "availableMonitors"},
    {WindowQuery::Theme, "theme"},
}};

// The query of that name; nullopt for a name that is not one.
template <class Query, std::size_t N>
constexpr std::optional<Query> query_named(const std::array<QueryName<Query>, N>& table,
                                           std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return entry.query;
  }
  return std::nullopt;
}

}  // namespace k7r::shell
