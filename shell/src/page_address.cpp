#include "page_address.hpp"

#include <cctype>

namespace k7r::shell {

namespace {

bool equal_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_app_address(std::string_view address) {
  // APP_ORIGIN exactly (scheme and host in any case), then the end, a path, a query or a
  // fragment: another host of the scheme (app://elsewhere/, app://localhost.x/, a port) is
  // not the application's.
  if (!equal_ignoring_case(address.substr(0, APP_ORIGIN.size()), APP_ORIGIN)) return false;
  return address.size() == APP_ORIGIN.size() ||
         std::string_view("/?#").find(address[APP_ORIGIN.size()]) != std::string_view::npos;
}

std::string page_address(std::string_view page) {
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(APP_ORIGIN) + "/" + std::string(page);
}

std::string asset_path(std::string_view address) {
  // scheme://authority/path?query#fragment
  address = address.substr(0, address.find_first_of("?#"));
  const auto authority = address.find("//");
  if (authority == std::string_view::npos) return "/";
  const auto path = address.find('/', authority + 2);
  if (path == std::string_view::npos) return "/";
  return std::string(address.substr(path));
}

bool may_navigate(std::string_view address) {
  return is_app_address(address) || address == "about:blank" || address == "about:srcdoc";
}

}  // namespace k7r::shell
