// The input reports a speaker has sent and the host has not read yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "k7r/emu/packet_layout.hpp"

namespace k7r::emu {

// An input report on its way to the host.
struct PendingAnswer {
  std::array<std::uint8_t, ANSWER_LEN> bytes{};
  std::size_t length = 0;
  std::int64_t arrival_ns = 0;  // when its packet arrived (CLOCK_MONOTONIC)
  std::int64_t due_ns = 0;      // when it can be read; 0 means at once
  std::uint32_t exchange = 0;
  bool last = false;
};

// Like the kernel's per-reader buffer: a host that gives up waiting and writes on leaves the
// late answer queued, and its next read gets that stale answer first. When full, the oldest
// answer makes room.
class AnswerQueue {
 public:
  bool empty() const { return size_ == 0; }
  PendingAnswer& front() { return items_[head_]; }
  void pop() {
    head_ = (head_ + 1) % items_.size();
    --size_;
  }
  void push(const PendingAnswer& answer) {
    if (size_ == items_.size()) pop();
    items_[(head_ + size_) % items_.size()] = answer;
    ++size_;
  }

 private:
  std::array<PendingAnswer, 8> items_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace k7r::emu
