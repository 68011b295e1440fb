/*
 * Compares the compiled-in window icon with the RGBA file it must equal, then samples three
 * pixels' alpha.
 */
#include <k7r/app/window_icon_rgba.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

TEST(WindowIcon, HoldsTheCommittedRgbaBytesInOrder) {
  std::ifstream file(K7R_WINDOW_ICON_RGBA, std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << K7R_WINDOW_ICON_RGBA;
  const std::vector<unsigned char> expected{std::istreambuf_iterator<char>(file), {}};

  using namespace k7r::app;
  // Fatal on a mismatch, because the std::equal below gets no end for the array and relies on this
  // length.
  ASSERT_EQ(expected.size(), std::size_t(WINDOW_ICON_WIDTH) * WINDOW_ICON_HEIGHT * 4);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), std::begin(WINDOW_ICON_RGBA)));
}

TEST(WindowIcon, HasTransparentCornersAndAnOpaqueCentre) {
  using namespace k7r::app;
  const auto alpha = [](int x, int y) {
    // Rows run in sequence, four bytes a pixel, alpha last: pixel (1, 0) has its alpha at index 7.
    return WINDOW_ICON_RGBA[(y * WINDOW_ICON_WIDTH + x) * 4 + 3];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(WINDOW_ICON_WIDTH - 1, WINDOW_ICON_HEIGHT - 1), 0);
  EXPECT_EQ(alpha(WINDOW_ICON_WIDTH / 2, WINDOW_ICON_HEIGHT / 2), 255);
}

}  // namespace
