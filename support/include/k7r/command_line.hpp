// The start of a command-line program, alike on every platform: its arguments in UTF-8 and
// standard streams that carry exactly the bytes the program writes. Each platform has its own
// source (command_line_posix.cpp, command_line_windows.cpp).
#pragma once

#include <string>
#include <vector>

namespace k7r {

// Call first thing in main; it limits the library search (library_search.hpp) before the
// program loads anything. Returns the arguments after the program's name, in UTF-8. A
// reader of standard output that goes away (`prog | head -1`) makes later writes fail
// quietly instead of ending the program.
std::vector<std::string> start_command_line(int argc, char** argv);

}  // namespace k7r
