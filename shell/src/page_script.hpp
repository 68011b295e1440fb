// The page-side script a backend injects into every page at document start: the common part
// (shell/page/page_script.js) called with the page-facing names of page_names.hpp and the
// backend's transport.
#pragma once

#include <string>

namespace k7r::shell {

enum class PageTransport {
  WebKit,    // window.webkit.messageHandlers
  WebView2,  // window.chrome.webview, with envelopes
};

std::string page_script(PageTransport transport);

// The names the script is called with, as a JSON object.
std::string page_names_json();

}  // namespace k7r::shell
