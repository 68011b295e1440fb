#include "k7r/shell/page_address.hpp"

#include <cctype>

#include "k7r/shell/page_names.hpp"

namespace k7r::shell {

bool is_app_address(std::string_view address) {
  // A URI's scheme ends at the first colon; letters compare without case.
  if (address.size() <= APP_SCHEME.size() || address[APP_SCHEME.size()] != ':') return false;
  for (std::size_t i = 0; i < APP_SCHEME.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(address[i])) != APP_SCHEME[i]) return false;
  }
  return true;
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
