// One repeating timer on the GLib main loop: runs its tick until the tick returns false, is
// started again, or the timer goes. UI thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace k7r::shell::gtk {

class RepeatTimer {
 public:
  RepeatTimer() = default;
  RepeatTimer(const RepeatTimer&) = delete;
  RepeatTimer& operator=(const RepeatTimer&) = delete;
  ~RepeatTimer() { stop(); }

  // Replaces the running timer, if any (a tick may start the next one).
  void start(std::chrono::milliseconds interval, std::function<bool()> tick);
  void stop();

 private:
  static gboolean on_tick(gpointer self);

  guint source_ = 0;
  std::function<bool()> tick_;
};

}  // namespace k7r::shell::gtk
