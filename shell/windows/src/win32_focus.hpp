// WM_ACTIVATE → focus gained or lost, each change once: Windows (and Wine) may report
// "active" twice in a row.
#pragma once

#include <windows.h>

#include <optional>

namespace k7r::shell::windows {

class FocusReports {
 public:
  // The change this WM_ACTIVATE makes: true gained, false lost, nullopt none. An activation
  // while the window is minimized counts as lost.
  std::optional<bool> activated(WPARAM wparam) {
    const bool focused = LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0;
    if (focused == focused_) return std::nullopt;
    focused_ = focused;
    return focused;
  }

 private:
  bool focused_ = false;
};

}  // namespace k7r::shell::windows
