// The worker threads that run the application's tasks (GLib thread pool).
#pragma once

#include <glib.h>

#include <functional>
#include <mutex>
#include <string>

#include "k7r/expected.hpp"

namespace k7r::shell::gtk {

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { join(); }

  Expected<void, std::string> start(int threads);
  // Any thread. Dropped (which rejects a page request it carries) once the pool is closed.
  void spawn(std::function<void()> task);
  // Refuses tasks from now on.
  void close();
  // Closes, waits for the tasks that have started and drops those that have not.
  void join();

 private:
  std::mutex mutex_;  // orders spawn() against close() and join()
  GThreadPool* pool_ = nullptr;
  bool closed_ = false;
};

}  // namespace k7r::shell::gtk
