#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstdio>

#include "k7r/command_line.hpp"
#include "k7r/library_search.hpp"
#include "k7r/utf16_text.hpp"

namespace k7r {

std::vector<std::string> start_command_line(int argc, char** argv) {
  limit_library_search();
  // The C runtime opens the standard streams in text mode, which writes "\r\n" for every "\n";
  // a script that reads both platforms' output must see the same bytes.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  // argv holds the command line in the ANSI code page, where most names cannot be written;
  // the system's own UTF-16 line has them all.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
  }
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(utf16_to_utf8(reinterpret_cast<const char16_t*>(wide[i])));
  }
  LocalFree(wide);
  return args;
}

}  // namespace k7r
