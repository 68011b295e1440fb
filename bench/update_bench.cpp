// Whole updates against the emulated speaker (preloaded in place of the HID library):
// the host's cost per acknowledged exchange, and the wall time of a large image.
// Usage: update_bench [image bytes]   (progress lines go to standard output; redirect them)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "k7r/core/speaker_ids.hpp"
#include "k7r/core/updater.hpp"

int main(int argc, char** argv) {
  const std::size_t len = argc > 1 ? std::stoul(argv[1]) : 4u * 1024 * 1024;
  std::vector<std::uint8_t> image(len);
  std::uint32_t x = 2463534242u;
  for (auto& b : image) {  // xorshift: deterministic, incompressible content
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  const std::size_t exchanges = 1 + (len <= 48 ? (len ? 1 : 0) : 1 + (len - 48 + 55) / 56);

  const auto start = std::chrono::steady_clock::now();
  auto result = k7r::core::update_firmware(k7r::core::FW_MODE_VENDOR_ID,
                                           k7r::core::FW_MODE_PRODUCT_ID, image);
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  if (!result) {
    std::fprintf(stderr, "update failed: %s\n", result.error().display().c_str());
    return 1;
  }
  std::fprintf(stderr, "image %zu bytes, %zu exchanges, wall %.3f s, %.3f us per exchange\n", len,
               exchanges, elapsed.count(), elapsed.count() * 1e6 / static_cast<double>(exchanges));
  return 0;
}
