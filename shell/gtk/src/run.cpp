#include "k7r/shell/gtk/run.hpp"

#include <cstdio>
#include <string>

#include "gtk_backend.hpp"

namespace k7r::shell::gtk {
namespace {

int fatal(const std::string& error) {
  std::fprintf(stderr, "error while building the application: %s\n", error.c_str());
  std::fflush(stderr);
  return 1;
}

}  // namespace

int run(Config config, Hooks hooks, StateRegistry states) {
  if (!config.package.identifier.empty()) g_set_prgname(config.package.identifier.c_str());
  if (!config.package.product_name.empty()) {
    g_set_application_name(config.package.product_name.c_str());
  }
  // No argument list: an option such as --display would open a display that the web
  // processes, which read only the environment, cannot reach.
  if (!gtk_init_check(nullptr, nullptr)) return fatal("the display cannot be opened");

  Backend backend(std::move(config), std::move(hooks));
  backend.states() = std::move(states);
  if (auto built = backend.build(); !built) return fatal(built.error());
  if (auto set_up = backend.setup(); !set_up) return fatal(set_up.error());
  return backend.run_loop();
}

}  // namespace k7r::shell::gtk
