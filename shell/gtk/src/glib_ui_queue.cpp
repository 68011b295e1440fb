/*
 * Tasks from any thread collect under one mutex, and a single idle source runs the whole batch on
 * the main loop. end() closes the queue and runs what is left, which releases a thread waiting in
 * run_and_wait().
 */
#include "glib_ui_queue.hpp"

#include <future>
#include <utility>

namespace k7r::shell::gtk {

bool UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &UiQueue::drain, this, nullptr);
  return true;
}

bool UiQueue::run_and_wait(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    fn();
    return true;
  }
  // A posted task always runs: from the loop, or from end().
  std::promise<void> done;
  if (!post([&fn, &done] {
        fn();
        done.set_value();
      })) {
    return false;
  }
  done.get_future().wait();
  return true;
}

gboolean UiQueue::drain(gpointer self) {
  auto& queue = *static_cast<UiQueue*>(self);
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(queue.mutex_);
    tasks.swap(queue.tasks_);
    queue.source_ = 0;
  }
  // Run without the lock, since a task may call post(), which takes it; such a new task lands in
  // the next batch with its own source.
  for (auto& task : tasks) task();
  return G_SOURCE_REMOVE;
}

void UiQueue::end() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

}  // namespace k7r::shell::gtk
