#include "k7r/shell/windows/run.hpp"

#include <cstdio>
#include <string>

#include "com_handles.hpp"
#include "win32_backend.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

int fatal(const std::string& error) {
  std::fprintf(stderr, "error while building the application: %s\n", error.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int run(Config config, Hooks hooks, StateRegistry states) {
  // Sizes in logical units need per-monitor awareness; where the system refuses it (Wine,
  // older Windows) the manifest's setting stands, and start-up goes on.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const ComApartment apartment;
  if (FAILED(apartment.result())) {
    return fatal("the user interface thread cannot enter COM: " + error_text(apartment.result()));
  }
  Backend backend(std::move(config), std::move(hooks));
  backend.states() = std::move(states);
  if (auto built = backend.build(); !built) return fatal(built.error());
  if (auto set_up = backend.setup(); !set_up) return fatal(set_up.error());
  return backend.run_loop();
}

}  // namespace k7r::shell::windows
