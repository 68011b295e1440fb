#include "k7r/shell/gtk/run.hpp"

#include <utility>

#include "gtk_backend.hpp"

namespace k7r::shell::gtk {

int run(Config config, Hooks hooks, StateRegistry states) {
  if (!config.package.identifier.empty()) g_set_prgname(config.package.identifier.c_str());
  if (!config.package.product_name.empty()) {
    g_set_application_name(config.package.product_name.c_str());
  }
  // No argument list: an option such as --display would open a display that the web
  // processes, which read only the environment, cannot reach.
  if (!gtk_init_check(nullptr, nullptr)) {
    return BackendBase::refuse_start("the display cannot be opened");
  }
  Backend backend(std::move(config), std::move(hooks));
  backend.states() = std::move(states);
  return backend.run();
}

}  // namespace k7r::shell::gtk
