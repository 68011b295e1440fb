#include "ui_queue.hpp"

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "k7r/output.hpp"
#include "reported_task.hpp"

namespace k7r::shell {

bool UiQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  tasks_.push_back(std::move(task));
  if (!wake_pending_ && wake_) wake_pending_ = wake_();
  return true;
}

bool UiQueue::run_and_wait(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    {
      std::lock_guard lock(mutex_);
      if (ended_) return false;
    }
    fn();
    return true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // A task that throws, or is dropped unrun, breaks the promise: the waiter is released too.
  if (!post([&fn, done] {
        fn();
        done->set_value();
      })) {
    return false;
  }
  try {
    finished.get();
    return true;
  } catch (const std::future_error&) {
    return false;
  }
}

void UiQueue::drain() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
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
