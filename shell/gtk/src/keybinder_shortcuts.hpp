// The application's shortcuts: a handler for each registered combination, pressed either in
// one of our windows or, through a key grab (keybinder), anywhere on the display.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "backend_base.hpp"
#include "k7r/shell/accelerator.hpp"
#include "ui_queue.hpp"

namespace k7r::shell::gtk {

// UI thread only, like keybinder.
class Shortcuts final : public ShortcutKeys {
 public:
  explicit Shortcuts(std::shared_ptr<UiQueue> ui) : ui_(std::move(ui)) {}
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;
  ~Shortcuts() override;  // releases the key grabs

  // Key grabs are used where the display offers them.
  void start();
  Status add(const Accelerator& accelerator, std::function<void()> handler) override;
  Status remove(const Accelerator& accelerator) override;
  // A key pressed in one of our windows; true when a shortcut took it.
  bool key_pressed(const GdkEventKey& event);

 private:
  struct Shortcut {
    std::string keystring;  // the key grab's name of the combination
    std::function<void()> handler;
    bool grabbed = false;
  };

  static void on_grabbed_key(const char* keystring, void* self);

  std::shared_ptr<UiQueue> ui_;
  bool grabs_ = false;  // the display offers key grabs
  std::map<Accelerator, Shortcut> shortcuts_;
};

}  // namespace k7r::shell::gtk
