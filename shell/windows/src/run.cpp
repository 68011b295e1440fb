#include "k7r/shell/windows/run.hpp"

#include <utility>

#include "com_handles.hpp"
#include "win32_backend.hpp"
#include "win32_fatal_message.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {

int run(Config config, Hooks hooks, StateRegistry states) {
  // Sizes in logical units need per-monitor awareness; where the system refuses it (Wine,
  // older Windows) the manifest's setting stands, and start-up goes on.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  const ComApartment apartment;
  if (FAILED(apartment.result())) {
    const std::string reason =
        "the user interface thread cannot enter COM: " + error_text(apartment.result());
    const int status = BackendBase::refuse_start(reason);
    show_fatal_message(config.package.product_name, BackendBase::start_refusal(reason));
    return status;
  }
  Backend backend(std::move(config), std::move(hooks));
  backend.states() = std::move(states);
  return backend.run();
}

}  // namespace k7r::shell::windows
