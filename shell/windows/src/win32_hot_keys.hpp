// The keys of the application's shortcuts: system-wide hot keys on the backend's message-only
// window, under the ids the shared table gives them (WM_HOTKEY reports the id).
#pragma once

#include <windows.h>

#include <set>

#include "backend_base.hpp"
#include "k7r/shell/accelerator.hpp"

namespace k7r::shell::windows {

// UI thread only: RegisterHotKey takes only a window of the calling thread.
class Shortcuts final : public KeyGrabs {
 public:
  Shortcuts() = default;
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;
  ~Shortcuts() override;  // releases every hot key

  // The window WM_HOTKEY reaches.
  void start(HWND window) { window_ = window; }
  Expected<void, KeyGrabRefusal> grab(int id, const Accelerator& accelerator) override;
  void free(int id) override;

 private:
  HWND window_ = nullptr;
  std::set<int> ids_;
};

}  // namespace k7r::shell::windows
