#include "glib_worker_pool.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

#include "glib_handles.hpp"
#include "k7r/output.hpp"

namespace k7r::shell::gtk {
namespace {

using Task = std::function<void()>;

// A task on its way to a worker. GLib's queue orders the push before the worker takes the
// task, but with a lock of GLib's own, which ThreadSanitizer cannot see (GLib is not
// instrumented): without the flag, everything the caller wrote into the task would look
// unordered with the worker's reads. The flag states that same order in a form it can see.
struct PoolTask {
  Task run;
  std::atomic<bool> handed_over{false};
};

void run_task(gpointer data, gpointer /*pool data*/) {
  const std::unique_ptr<PoolTask> task(static_cast<PoolTask*>(data));
  task->handed_over.load(std::memory_order_acquire);
  try {
    task->run();
  } catch (const std::exception& error) {
    write_line(std::string("a worker task ended with an exception: ") + error.what());
  } catch (...) {
    write_line("a worker task ended with an exception");
  }
}

void drop_task(gpointer data) { delete static_cast<PoolTask*>(data); }

}  // namespace

Expected<void, std::string> WorkerPool::start(int threads) {
  GErrorPtr error;
  GThreadPool* pool =
      g_thread_pool_new_full(&run_task, nullptr, &drop_task, threads, FALSE, out(error));
  if (pool == nullptr) {
    return unexpected(std::string("the worker pool cannot start: ") +
                      (error ? error->message : "unknown error"));
  }
  std::lock_guard lock(mutex_);
  pool_ = pool;
  return {};
}

void WorkerPool::spawn(Task task) {
  auto owned = std::make_unique<PoolTask>(std::move(task));
  std::unique_lock lock(mutex_);  // released before `owned` goes
  if (pool_ == nullptr || closed_) return;
  GErrorPtr error;
  owned->handed_over.store(true, std::memory_order_release);
  const bool started = g_thread_pool_push(pool_, owned.get(), out(error));
  // Pushed either way: when no new thread can start, the task waits in the pool's queue.
  owned.release();
  lock.unlock();
  if (!started) {
    write_line(std::string("a worker task cannot start a thread: ") +
               (error ? error->message : "unknown error"));
  }
}

void WorkerPool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

void WorkerPool::join() {
  GThreadPool* pool = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pool = std::exchange(pool_, nullptr);
  }
  if (pool != nullptr) g_thread_pool_free(pool, TRUE, TRUE);
}

}  // namespace k7r::shell::gtk
