#include "win32_fatal_message.hpp"

#include <windows.h>

#include "win32_text.hpp"

namespace k7r::shell::windows {

void show_fatal_message(std::string_view title, std::string_view text) {
  // Started from a console, the user reads standard error there.
  if (GetConsoleWindow() != nullptr) return;
  MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace k7r::shell::windows
