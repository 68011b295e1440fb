/*
 * Ignores SIGPIPE for the whole process and returns the arguments after argv[0] unconverted.
 */
#include <csignal>

#include "k7r/command_line.hpp"

namespace k7r {

std::vector<std::string> start_command_line(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

}  // namespace k7r
