// Registered combinations as system-wide hot keys on the backend's message-only window.
#pragma once

#include <windows.h>

#include <functional>
#include <map>

#include "backend_base.hpp"
#include "k7r/shell/accelerator.hpp"
#include "k7r/shell/error.hpp"

namespace k7r::shell::windows {

// UI thread only: RegisterHotKey takes only a window of the calling thread.
class Shortcuts final : public ShortcutKeys {
 public:
  Shortcuts() = default;
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;
  ~Shortcuts() override;  // releases every hot key

  // The window WM_HOTKEY reaches.
  void start(HWND window) { window_ = window; }
  Status add(const Accelerator& accelerator, std::function<void()> handler) override;
  Status remove(const Accelerator& accelerator) override;
  // WM_HOTKEY with this id.
  void pressed(int id);

 private:
  struct Shortcut {
    int id = 0;
    std::function<void()> handler;
  };

  HWND window_ = nullptr;
  int next_id_ = 1;  // ids 1..0xBFFF belong to applications
  std::map<Accelerator, Shortcut> shortcuts_;
};

}  // namespace k7r::shell::windows
