// The object a window procedure serves: handed to CreateWindowExW as its parameter, kept in the
// window's user data when the window is made (WM_NCCREATE) and read back for every later
// message; null for the few messages that come before.
#pragma once

#include <windows.h>

namespace k7r::shell::windows {

template <class Owner>
Owner* window_owner(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace k7r::shell::windows
