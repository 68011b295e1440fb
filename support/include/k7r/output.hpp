// Diagnostic lines on standard output: each written whole, with its line feed, and flushed,
// so a reader of a pipe sees progress as it happens and lines from two threads never mix.
#pragma once

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

namespace k7r {

// One line, written whole with its line feed and flushed.
void write_line(std::string_view text);

// Lines that come in bursts (two per packet of an update): each is written whole, and a
// background flusher sends what has gathered to the stream once `interval` has passed since
// the first unflushed line, and when the burst ends (destruction). A reader of a pipe thus
// sees every line within about `interval`, even when no further line follows (a speaker that
// stalls), while the writer pays no system call per line: only an atomic flag, and a wake-up
// of the flusher once per interval.
class ThrottledLines {
 public:
  explicit ThrottledLines(std::chrono::milliseconds interval = std::chrono::milliseconds(20));
  ThrottledLines(const ThrottledLines&) = delete;
  ThrottledLines& operator=(const ThrottledLines&) = delete;
  ~ThrottledLines();

  void write(std::string_view text);

 private:
  void flush_when_due();

  const std::chrono::milliseconds interval_;
  std::atomic<bool> unflushed_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread flusher_;
  bool flush_each_line_ = false;  // when no flusher could be started
};

// Builds a short line of texts and unsigned numbers on the stack, for lines written once per
// packet: no heap allocation. Longer content is cut at the capacity.
template <std::size_t Capacity = 128>
class LineBuilder {
 public:
  LineBuilder& operator<<(std::string_view text) {
    const std::size_t n = text.size() < Capacity - size_ ? text.size() : Capacity - size_;
    text.copy(buffer_ + size_, n);
    size_ += n;
    return *this;
  }
  template <class N>
  requires std::is_unsigned_v<N> LineBuilder& operator<<(N number) {
    auto [end, ec] = std::to_chars(buffer_ + size_, buffer_ + Capacity, number);
    if (ec == std::errc()) size_ = static_cast<std::size_t>(end - buffer_);
    return *this;
  }
  std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[Capacity];
  std::size_t size_ = 0;
};

}  // namespace k7r
