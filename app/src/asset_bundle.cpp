#include "k7r/app/asset_bundle.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "k7r/hex_digit.hpp"
#include "k7r/output.hpp"

namespace k7r::app {

namespace {

// "%40" reads "@"; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit_value(text[i + 1]);
      const int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool starts_with(std::span<const std::uint8_t> data, std::string_view signature) {
  return data.size() >= signature.size() &&
         std::memcmp(data.data(), signature.data(), signature.size()) == 0;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

// An HTML document: optional byte-order mark and white space, then "<!doctype html".
bool is_html_document(std::span<const std::uint8_t> data) {
  std::size_t i = 0;
  if (starts_with(data, "\xEF\xBB\xBF")) i = 3;
  while (i < data.size() && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' ||
                             data[i] == '\n' || data[i] == '\f')) {
    ++i;
  }
  constexpr std::string_view doctype = "<!doctype html";
  if (data.size() - i < doctype.size()) return false;
  for (std::size_t k = 0; k < doctype.size(); ++k) {
    if (lower(static_cast<char>(data[i + k])) != doctype[k]) return false;
  }
  // The name ends there: "<!doctype htmlx" is something else.
  const std::size_t after = i + doctype.size();
  return after == data.size() || data[after] == '>' || data[after] == ' ' || data[after] == '\t' ||
         data[after] == '\r' || data[after] == '\n' || data[after] == '\f';
}

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

constexpr std::array<Extension, 15> EXTENSIONS = {{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".json", "application/json"},
    {".woff", "application/font-woff"},
    {".woff2", "application/font-woff"},
    {".otf", "application/font-sfnt"},
    {".ttf", "application/font-sfnt"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain"},
    {".map", "application/json"},
}};

bool is_svg_path(std::string_view path) { return ends_with_nocase(path, ".svg"); }

std::string_view type_by_extension(std::string_view path) {
  for (const auto& e : EXTENSIONS) {
    if (ends_with_nocase(path, e.suffix)) return e.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string normalise_asset_path(std::string_view request_path) {
  // Only the path counts: a query or a fragment is cut off before anything is decoded, so an
  // escaped "?" stays part of the name.
  const auto cut = request_path.find_first_of("?#");
  if (cut != std::string_view::npos) request_path = request_path.substr(0, cut);

  std::string path = percent_decode(request_path);
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::string asset_content_type(std::string_view path, std::span<const std::uint8_t> data) {
  if (is_svg_path(path)) return "image/svg+xml";
  if (starts_with(data, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(data, "wOFF") || starts_with(data, "wOF2")) return "application/font-woff";
  if (starts_with(data, "OTTO") || starts_with(data, std::string_view("\0\1\0\0", 4)) ||
      starts_with(data, "true")) {
    return "application/font-sfnt";
  }
  if (is_html_document(data)) return "text/html";
  return std::string(type_by_extension(path));
}

std::optional<shell::Asset> AssetBundle::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const BundleEntry& e, std::string_view k) { return e.path < k; });
  if (it == entries_.end() || it->path != key) return std::nullopt;

  shell::Asset asset;
  asset.bytes.resize(it->raw_size);
  std::size_t decoded = asset.bytes.size();
  const auto status = BrotliDecoderDecompress(it->size, it->data, &decoded, asset.bytes.data());
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != it->raw_size) {
    // The table is generated with the program; a damaged entry is served empty rather than
    // half decoded.
    write_line("Error decoding asset " + std::string(key));
    asset.bytes.clear();
  }
  asset.content_type = asset_content_type(it->path, asset.bytes);
  return asset;
}

shell::Asset AssetBundle::resolve(std::string_view request_path) const {
  const std::string key = normalise_asset_path(request_path);
  std::optional<shell::Asset> asset;
  for (const std::string& candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if ((asset = find(candidate))) break;
  }
  // The generator refuses a UI without index.html, so this is never reached with a real
  // table.
  if (!asset) asset = shell::Asset{{}, "text/html"};
  // A picture's name decides its type even when a page stands in for it.
  if (is_svg_path(key)) asset->content_type = "image/svg+xml";
  return std::move(*asset);
}

}  // namespace k7r::app
