// The keys of the application's shortcuts: a combination pressed either in one of our windows
// or, through a key grab (keybinder), anywhere on the display, reported by its id.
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
class Shortcuts final : public KeyGrabs {
 public:
  // `pressed` hears of each press of a grabbed combination by its id.
  Shortcuts(std::shared_ptr<UiQueue> ui, std::function<void(int)> pressed)
      : ui_(std::move(ui)), pressed_(std::move(pressed)) {}
  Shortcuts(const Shortcuts&) = delete;
  Shortcuts& operator=(const Shortcuts&) = delete;
  ~Shortcuts() override;  // releases the key grabs

  // Key grabs are used where the display offers them.
  void start();
  Expected<void, KeyGrabRefusal> grab(int id, const Accelerator& accelerator) override;
  void free(int id) override;
  // A key pressed in one of our windows; true when a shortcut took it.
  bool key_pressed(const GdkEventKey& event);

 private:
  struct Key {
    Accelerator accelerator;
    std::string keystring;  // the key grab's name of the combination
    bool grabbed = false;
  };

  static void on_grabbed_key(const char* keystring, void* self);

  std::shared_ptr<UiQueue> ui_;
  std::function<void(int)> pressed_;
  bool grabs_ = false;  // the display offers key grabs
  std::map<int, Key> keys_;
};

}  // namespace k7r::shell::gtk
