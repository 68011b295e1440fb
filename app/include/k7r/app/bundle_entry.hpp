// The row of a generated asset table (see tools/bundle/). Kept free of other headers so that
// the generated sources compile quickly.
#pragma once

#include <cstddef>
#include <string_view>

namespace k7r::app {

// Tables are sorted by path (byte order) without duplicates.
struct BundleEntry {
  std::string_view path;  // absolute, e.g. "/assets/index.js"
  const unsigned char* data;
  std::size_t size;      // stored (Brotli-compressed) bytes
  std::size_t raw_size;  // bytes after decompression
};

}  // namespace k7r::app
