#include "k7r/output.hpp"

#include <cstdio>
#include <system_error>

#include "locked_stdout.hpp"

namespace k7r {

void write_line(std::string_view text) { put_stdout_line(text, true); }

ThrottledLines::ThrottledLines(std::chrono::milliseconds interval) : interval_(interval) {
  try {
    flusher_ = std::thread([this] { flush_when_due(); });
  } catch (const std::system_error&) {
    // No thread to spare: correct output at a system call per line.
    flush_each_line_ = true;
  }
}

ThrottledLines::~ThrottledLines() {
  if (flusher_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    flusher_.join();
  }
  std::fflush(stdout);
}

void ThrottledLines::write(std::string_view text) {
  put_stdout_line(text, flush_each_line_);
  // Only the first line after a flush wakes the flusher. The flag is set before the lock is
  // taken, so a flusher that has just found it clear is already waiting when notified.
  if (!unflushed_.exchange(true)) {
    std::lock_guard lock(mutex_);
    wake_.notify_one();
  }
}

void ThrottledLines::flush_when_due() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || unflushed_.load(); });
    if (stopping_) return;  // the destructor flushes
    // Lines written in the meantime join this flush.
    wake_.wait_for(lock, interval_, [this] { return stopping_; });
    if (stopping_) return;
    // Cleared before flushing: a line written after this point sets it again and gets a flush
    // of its own, while one written before it is in the buffer being flushed.
    unflushed_.store(false);
    lock.unlock();
    std::fflush(stdout);
    lock.lock();
  }
}

}  // namespace k7r
