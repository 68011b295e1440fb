// The pages, scripts, styles, fonts and pictures built into the program. The generator in
// tools/bundle/ turns a UI build directory into a sorted table of Brotli-compressed entries;
// this lookup answers a request path from such a table with the uncompressed bytes and a
// content type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "k7r/app/bundle_entry.hpp"
#include "k7r/shell/shell.hpp"

namespace k7r::app {

class AssetBundle {
 public:
  explicit AssetBundle(std::span<const BundleEntry> entries) : entries_(entries) {}

  // The asset stored under exactly this key, decompressed; nullopt if there is none.
  std::optional<shell::Asset> find(std::string_view key) const;

  // Answers a page request: query and fragment are ignored, percent-escapes decoded, a
  // trailing "/" dropped, and an empty path means "index.html". A path that is not stored
  // is retried with ".html" appended, then with "/index.html" appended, and finally as
  // "index.html". The type is the served asset's, except that a requested path ending in
  // ".svg" is always "image/svg+xml".
  shell::Asset resolve(std::string_view request_path) const;

  std::span<const BundleEntry> entries() const { return entries_; }

 private:
  std::span<const BundleEntry> entries_;
};

// The lookup key for a request path (normalised, with a leading "/").
std::string normalise_asset_path(std::string_view request_path);

// The content type of an asset stored under `path`: from a signature at the start of the
// data (PNG, WOFF, WOFF2, OpenType/TrueType, an HTML document type), otherwise from the
// path's extension; always by extension for ".svg".
std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> data);

}  // namespace k7r::app
