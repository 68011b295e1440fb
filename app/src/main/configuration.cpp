/*
 * Assembles what the shell needs to start: the configuration with its windows and assets, the
 * hooks that carry its events into the application, and the shared state. launch() hands all three
 * to the runner and returns the runner's result. The update state registered here is the one that
 * the update command claims and that the close and exit guards consult.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "k7r/app/asset_bundle.hpp"
#include "k7r/app/build_info.hpp"
#include "k7r/app/config.hpp"
#include "k7r/app/device.hpp"
#include "k7r/app/dispatch.hpp"
#include "k7r/app/main.hpp"
#include "k7r/app/program_facts.hpp"

namespace k7r::app {

shell::PackageInfo package_info() {
  return {
      .product_name = std::string(PRODUCT_NAME),
      .description = std::string(PRODUCT_NAME),
      .version = std::string(APP_VERSION),
      .author = "VELM Audio",
      .identifier = "com.velmaudio.k7r-updater",
  };
}

// The labels are how the rest of the code tells the windows apart: the event guards and the resize
// look for MAIN_WINDOW. The splash window is visible from the start while the main one waits
// hidden.
std::vector<shell::WindowConfig> window_table() {
  shell::WindowConfig main{
      .label = std::string(MAIN_WINDOW),
      .page = "index.html",
      .title = std::string(),
      .size = BASE_WINDOW_SIZE,  // at text scale 1; setup() sizes it for the scale
      .center = false,
      .visible = false,  // shown by close_splashscreen once its page is ready
      .decorations = true,
      .resizable = false,
      .maximizable = false,
      .minimizable = true,
      .closable = true,
      .focus = true,
  };
  shell::WindowConfig splash{
      .label = std::string(SPLASH_WINDOW),
      .page = "splashscreen.html",
      .title = std::nullopt,
      .size = SPLASH_WINDOW_SIZE,
      .center = true,
      .visible = true,
      .decorations = false,
      .resizable = false,
      .maximizable = true,
      .minimizable = true,
      .closable = true,
      .focus = true,
  };
  return {std::move(main), std::move(splash)};
}

shell::Config make_config(std::span<const BundleEntry> assets, bool automation) {
  shell::Config config;
  config.package = package_info();
  config.windows = window_table();
  config.link_pattern = std::string(LINK_PATTERN);
  // The callback owns the bundle, so the bundle lives as long as the asset lookup does.
  config.assets = [bundle = AssetBundle(assets)](std::string_view path) {
    return bundle.resolve(path);
  };
  config.icon = window_icon();
  config.automation = automation;
  return config;
}

// The hooks capture nothing and work on the application or request passed to them. The busy hook
// asks the same question as the close and exit guards, so they agree on whether an update is
// running.
shell::Hooks make_hooks() {
  shell::Hooks hooks;
  hooks.setup = [](shell::Application& app) { return setup(app); };
  hooks.command = [](shell::CommandRequest request) { dispatch_command(std::move(request)); };
  hooks.window_event = [](shell::Application& app, shell::Window& window,
                          shell::WindowEvent& event) { on_window_event(app, window, event); };
  hooks.run_event = [](shell::Application& app, shell::RunEvent& event) {
    on_run_event(app, event);
  };
  hooks.busy = [](shell::Application& app) { return update_running(app); };
  return hooks;
}

// The update needs this entry: with a null state, UpdateSlot holds nothing and each update request
// is answered as already running, while update_running() reports that none is.
shell::StateRegistry make_states() {
  shell::StateRegistry states;
  states.manage(std::make_shared<UpdateState>());
  return states;
}

// Automation needs both the flag and the environment variable set to exactly 1: the flag with the
// value "true", or the variable without the flag, gives false. The scan starts at 1 to pass over
// the program's name.
bool automation_requested(int argc, char** argv) {
  bool flag = false;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "--automation") == 0) flag = true;
  }
  const char* allowed = std::getenv("K7R_ALLOW_AUTOMATION");
  return flag && allowed != nullptr && std::strcmp(allowed, "1") == 0;
}

int launch(int argc, char** argv, std::span<const BundleEntry> assets, const Runner& run) {
  // The command line goes no further: the backend and its toolkit read no arguments.
  return run(make_config(assets, automation_requested(argc, argv)), make_hooks(), make_states());
}

}  // namespace k7r::app
