// The default window icon, 256 x 256 pixels of 8-bit RGBA.
//
// Until the artwork from packaging/icons/ is built in, this draws a stand-in: the maker's
// gold (#C89E0E) ring on a dark rounded square. To use the artwork, replace the body of
// window_icon() with a view of its pixels; nothing else refers to them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "k7r/app/main.hpp"

namespace k7r::app {

namespace {

constexpr int SIDE = 256;

// Coverage of one pixel by a shape given as a signed distance (negative inside), with one
// pixel of anti-aliasing.
double coverage(double distance) { return std::clamp(0.5 - distance, 0.0, 1.0); }

std::array<std::uint8_t, SIDE * SIDE * 4> draw_placeholder() {
  std::array<std::uint8_t, SIDE * SIDE * 4> rgba{};
  constexpr double c = SIDE / 2.0;
  for (int y = 0; y < SIDE; ++y) {
    for (int x = 0; x < SIDE; ++x) {
      const double px = x + 0.5 - c;
      const double py = y + 0.5 - c;
      // Rounded square, corner radius 40.
      const double qx = std::abs(px) - (c - 8 - 40);
      const double qy = std::abs(py) - (c - 8 - 40);
      const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
      const double square = outside + std::min(std::max(qx, qy), 0.0) - 40;
      // Ring between radii 62 and 86.
      const double r = std::hypot(px, py);
      const double ring = std::abs(r - 74) - 12;

      const double base = coverage(square);
      const double gold = coverage(ring) * base;
      const auto mix = [&](double dark, double light) {
        return static_cast<std::uint8_t>(std::lround(dark * (1 - gold) + light * gold));
      };
      std::uint8_t* p = &rgba[static_cast<std::size_t>((y * SIDE + x) * 4)];
      p[0] = mix(0x2B, 0xC8);
      p[1] = mix(0x2B, 0x9E);
      p[2] = mix(0x2B, 0x0E);
      p[3] = static_cast<std::uint8_t>(std::lround(255 * base));
    }
  }
  return rgba;
}

}  // namespace

shell::Icon window_icon() {
  static const auto pixels = draw_placeholder();
  return {SIDE, SIDE, pixels};
}

}  // namespace k7r::app
