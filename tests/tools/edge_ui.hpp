// A UI directory with the files a naive generator gets wrong: an empty file, every byte value,
// blanks and punctuation in names, non-ASCII names, nested folders and a large file. (Quotes,
// backslashes, "&", "#" and "$" in names are left out: the build tools cannot track such files.)
// Links too: a directory link to a folder outside the tree and a file link to a file inside it;
// what they reach is stored under the link's own path.
// Written by make_edge_ui at build time and compared with the generated table by the test.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace k7r::test {

inline std::vector<std::pair<std::string, std::string>> edge_ui_files() {
  std::string every_byte;
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(round ? 255 - b : b));
  }
  std::string large;
  for (int i = 0; i < 4000; ++i)
    large += "body { color: #c89e0e; } /* " + std::to_string(i) + " */\n";
  return {
      {"index.html", "<!DOCTYPE html>\n<title>edge</title>\n"},
      {"empty.txt", ""},
      {"bytes.bin", every_byte},
      {"dir with space/name@2x.js", "export default '\\\"';\n"},
      {"nested/deeper/\xC3\xBCn\xC3\xAF code.css", "p{}"},
      {"plus+percent%20.txt", "$#"},
      {"assets/large.css", large},
  };
}

// Written into "<dir>-elsewhere", beside the tree, and reached through EDGE_DIR_LINK.
inline std::vector<std::pair<std::string, std::string>> edge_elsewhere_files() {
  return {
      {"x.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n"},
      {"sub/y.txt", "y"},
  };
}
inline constexpr const char* EDGE_DIR_LINK = "images/linked";

// A link inside the tree to one of its own files (the link's target is relative to its folder).
inline constexpr const char* EDGE_FILE_LINK = "alias.css";
inline constexpr const char* EDGE_FILE_LINK_TARGET = "assets/large.css";

}  // namespace k7r::test
