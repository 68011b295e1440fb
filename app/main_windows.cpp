// The program's entry point on Windows: the only place that picks the WebView2 backend.
// Everything it hands over is assembled in k7r_app, where it is tested on the in-memory
// backend.
#include <windows.h>

#include <cstdio>

#include "k7r/app/main.hpp"
#include "k7r/library_search.hpp"
#include "k7r/shell/windows/run.hpp"
#include "k7r_ui_bundle.hpp"

namespace {

// A GUI program has standard streams only when they were redirected; started from a console,
// its lines go to that console.
void attach_standard_streams() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS) == FALSE) return;
  std::FILE* stream = nullptr;
  freopen_s(&stream, "CONOUT$", "w", stdout);
  freopen_s(&stream, "CONOUT$", "w", stderr);
}

}  // namespace

int main(int argc, char** argv) {
  k7r::limit_library_search();
  attach_standard_streams();
  return k7r::app::launch(argc, argv, k7r::app::ui_bundle(), &k7r::shell::windows::run);
}
