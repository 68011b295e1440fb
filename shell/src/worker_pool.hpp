// The worker threads that run the application's tasks, the same on every backend.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "k7r/expected.hpp"

namespace k7r::shell {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { join(); }

  Expected<void, std::string> start(int threads);
  // Any thread. Dropped (which rejects a page request it carries) once the pool is closed. A
  // task that throws is reported on standard output; its worker goes on with the next task.
  void spawn(std::function<void()> task);
  // Refuses tasks from now on.
  void close();
  // Closes, waits for the tasks that have started and drops those that have not.
  void join();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool closed_ = false;
};

}  // namespace k7r::shell
