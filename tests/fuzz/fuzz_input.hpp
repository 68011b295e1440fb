// Reads a fuzz input front to back, so seed inputs can be written by hand: one byte per
// choice, texts as a length byte and the text. An exhausted input reads as zeros.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace k7r::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  // A choice among n (n > 0): one byte, modulo n.
  unsigned choice(unsigned n) { return byte() % n; }
  bool flag() { return (byte() & 1) != 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  double f64() {
    const auto bytes = take(sizeof(double));
    double v = 0;
    std::memcpy(&v, bytes.data(), bytes.size());
    return v;
  }
  // Up to n bytes, fewer when the input ends.
  std::span<const std::uint8_t> take(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::span<const std::uint8_t> out(data_ + at_, n);
    at_ += n;
    return out;
  }
  std::string text(std::size_t longest) {
    const auto bytes = take(byte() % (longest + 1));
    return std::string(bytes.begin(), bytes.end());
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace k7r::fuzz
