// Diagnostic lines on standard output: each written whole, with its line feed, and flushed,
// so a reader of a pipe sees progress as it happens and lines from two threads never mix.
#pragma once

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <type_traits>

namespace k7r {

inline void write_line(std::string_view text) {
  flockfile(stdout);
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
  putc_unlocked('\n', stdout);
  fflush_unlocked(stdout);
  funlockfile(stdout);
}

// Lines that come in bursts (two per packet of an update): each is written whole, but the
// stream is flushed at most every `interval`, and when the burst ends (destruction), so a
// reader still sees progress within that interval without paying a system call per line.
class ThrottledLines {
 public:
  explicit ThrottledLines(std::chrono::milliseconds interval = std::chrono::milliseconds(20))
      : interval_(interval) {}
  ThrottledLines(const ThrottledLines&) = delete;
  ThrottledLines& operator=(const ThrottledLines&) = delete;
  ~ThrottledLines() { std::fflush(stdout); }

  void write(std::string_view text) {
    const auto now = std::chrono::steady_clock::now();
    const bool flush = now - last_flush_ >= interval_;
    flockfile(stdout);
    fwrite_unlocked(text.data(), 1, text.size(), stdout);
    putc_unlocked('\n', stdout);
    if (flush) fflush_unlocked(stdout);
    funlockfile(stdout);
    if (flush) last_flush_ = now;
  }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_flush_{};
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
