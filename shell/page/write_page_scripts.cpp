// k7r-page-scripts DIR: writes the page-side script as each backend injects it, one file per
// transport (page_script_webkit.js, page_script_webview2.js), and the script that delivers the
// event "ping" with the payload {"n": 1} (event_ping.js), for the pages' browser tests.
#include <cstdio>
#include <fstream>
#include <string>

#include "page_messages.hpp"
#include "page_script.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using namespace k7r::shell;
  const struct {
    const char* name;
    std::string text;
  } scripts[] = {{"page_script_webkit.js", page_script(PageTransport::WebKit)},
                 {"page_script_webview2.js", page_script(PageTransport::WebView2)},
                 {"event_ping.js", event_script("ping", {{"n", 1}})}};
  for (const auto& [name, text] : scripts) {
    const std::string path = std::string(argv[1]) + "/" + name;
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (!file.flush()) {
      std::fprintf(stderr, "%s cannot be written\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
