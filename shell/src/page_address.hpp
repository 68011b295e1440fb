// The application's own address and the rules on addresses that every backend applies: where a
// window's page is loaded from, which path the asset resolver is asked for, and what a view
// may navigate to.
#pragma once

#include <string>
#include <string_view>

namespace k7r::shell {

// The origin the application's pages are served from (scheme APP_SCHEME, one host).
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

// True when the address is on the application's origin APP_ORIGIN (scheme and host in any
// case); any other host of the scheme is not.
bool is_app_address(std::string_view address);

// The address a window loads for its configured page, a path in the asset bundle: "index.html"
// and "/index.html" both give "app://localhost/index.html".
std::string page_address(std::string_view page);

// The path the asset resolver is asked for, for a request of the app's own scheme: as written
// (percent escapes kept), from the slash after the host, without query and fragment; "/" when
// the address has no path.
std::string asset_path(std::string_view address);

// The views show the application's own pages only (and the empty documents of the engine); a
// web address opens in the default handler through the pages' links, never in a window.
bool may_navigate(std::string_view address);

}  // namespace k7r::shell
