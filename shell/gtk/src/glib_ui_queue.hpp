// Work handed to the UI thread from any thread, run by the GLib main loop.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace k7r::shell::gtk {

// Once the event loop has ended, post() refuses new work, so nobody waits for a loop that will
// not run again. Constructed on the UI thread.
class UiQueue {
 public:
  UiQueue() : ui_thread_(std::this_thread::get_id()) {}
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // False when the loop has ended; the task is then dropped.
  bool post(std::function<void()> task);
  // Runs `fn` on the UI thread and returns once it has run (at once on the UI thread itself);
  // false, with `fn` not run, when the loop has ended.
  bool run_and_wait(const std::function<void()>& fn);
  // Refuses further work and runs what is still queued. UI thread only.
  void end();

 private:
  static gboolean drain(gpointer self);

  std::thread::id ui_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0;
  bool ended_ = false;
};

}  // namespace k7r::shell::gtk
