#include "k7r/app/splash.hpp"

#include "k7r/app/config.hpp"
#include "k7r/app/main.hpp"
#include "k7r/app/window_labels.hpp"
#include "k7r/output.hpp"

namespace k7r::app {

Expected<void, std::string> setup(shell::Application& app) {
  shell::Window* main = app.window(MAIN_WINDOW);
  if (main == nullptr) return unexpected(std::string("no window labelled \"main\""));
  if (auto sized = set_window_size(app, *main); !sized) {
    return unexpected(sized.error().display());
  }
  return {};
}

shell::Status close_splashscreen(shell::Application& app) {
  write_line("Closing splashscreen and showing main window");
  // The close takes effect when the event loop next runs, after this command; showing takes
  // effect at once, so the main window appears a moment before the splash window goes.
  if (shell::Window* splash = app.window(SPLASH_WINDOW)) {
    if (auto closing = splash->queue_close(); !closing) return closing;
  }
  if (shell::Window* main = app.window(MAIN_WINDOW)) {
    if (auto shown = main->show(); !shown) return shown;
  }
  return {};
}

}  // namespace k7r::app
