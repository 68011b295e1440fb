#include "worker_pool.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "reported_task.hpp"

namespace k7r::shell {

Expected<void, std::string> WorkerPool::start(int threads) {
  try {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error& error) {
    join();
    return unexpected("the worker threads cannot be started: " + std::string(error.what()));
  }
  return {};
}

void WorkerPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || threads_.empty()) return;  // the task goes out of scope here
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

void WorkerPool::join() {
  close();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(tasks_);
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
      if (closed_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A worker is a module boundary for the task: nothing thrown ends the program, and what
    // was thrown is told, not hidden.
    run_reported(task, "a worker task");
  }
}

}  // namespace k7r::shell
