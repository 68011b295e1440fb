// Work handed to the UI thread from any thread. The bookkeeping is the same on every backend;
// a backend supplies only the wake-up: a way to have its event loop call drain() soon.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace k7r::shell {

// Once the event loop has ended, post() refuses new work, so nobody waits for a loop that will
// not run again. Constructed on the UI thread.
class UiQueue {
 public:
  // Asks the event loop to call drain() on the UI thread; false when the request could not be
  // made (the next post() asks again). Called with the queue's lock held: it must not post.
  using Wake = std::function<bool()>;

  UiQueue() : ui_thread_(std::this_thread::get_id()) {}
  UiQueue(const UiQueue&) = delete;
  UiQueue& operator=(const UiQueue&) = delete;

  // Before any other thread posts.
  void set_wake(Wake wake) { wake_ = std::move(wake); }

  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
  // False when the loop has ended; the task is then dropped.
  bool post(std::function<void()> task);
  // Runs `fn` on the UI thread and returns once it has run (at once on the UI thread itself);
  // false, with `fn` not run, when the loop has ended. A throwing `fn` counts as not run.
  bool run_and_wait(const std::function<void()>& fn);
  // Runs what has been posted. UI thread only. A task that throws is reported on standard
  // output and the tasks after it still run: the loop is a module boundary.
  void drain();
  // Refuses further work and runs what is still queued. UI thread only.
  void end();

 private:
  static void run_all(std::deque<std::function<void()>>& tasks);

  std::thread::id ui_thread_;
  Wake wake_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  bool ended_ = false;
};

}  // namespace k7r::shell
