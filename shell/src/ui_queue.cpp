/*
 * Passes work from any thread to the UI thread through a queue under one mutex. post() adds a task
 * and asks for a wake-up, drain() empties the queue, and end() refuses later work and empties it a
 * last time. Tasks run with the lock released, so they may post.
 */
#include "ui_queue.hpp"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "reported_task.hpp"

namespace k7r::shell {

bool UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  // Posts made before the next drain() share one wake-up.
  if (!wake_pending_ && wake_) wake_pending_ = wake_();
  return true;
}

bool UiQueue::run_and_wait(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
    }
    return run_reported(fn, "a task on the UI thread");
  }
  auto done = std::make_shared<std::promise<bool>>();
  auto finished = done->get_future();
  // Capturing fn by reference works because this thread waits until the task has run or was
  // dropped.
  if (!post([&fn, done] { done->set_value(run_reported(fn, "a task on the UI thread")); })) {
    return false;
  }
  // A task dropped unrun breaks the promise: the waiter is released too.
  try {
    return finished.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void UiQueue::drain() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // Cleared before the tasks run, so a task that posts asks for another drain().
    wake_pending_ = false;
    tasks.swap(tasks_);
  }
  run_all(tasks);
}

void UiQueue::end() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    tasks.swap(tasks_);
  }
  run_all(tasks);
}

void UiQueue::run_all(std::deque<std::function<void()>>& tasks) {
  while (!tasks.empty()) {
    const std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    run_reported(task, "a task on the UI thread");
  }
}

}  // namespace k7r::shell
