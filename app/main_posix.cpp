// The program's entry point on Linux: the only place that picks the GTK backend. Everything
// it hands over is assembled in k7r_app, where it is tested on the in-memory backend.
#include "k7r/app/main.hpp"
#include "k7r/shell/gtk/run.hpp"
#include "k7r_ui_bundle.hpp"

int main(int argc, char** argv) {
  return k7r::app::launch(argc, argv, k7r::app::ui_bundle(), &k7r::shell::gtk::run);
}
