// Asset lookup: any request path against a small table (asset_ui/) that holds a page under a
// folder, a page whose name ends in ".svg.html", pictures, fonts, a script and a style sheet.
//
// The expected answer is worked out here from the rules of the bundle alone:
// - only the path counts: everything from the first "?" or "#" is cut off;
// - percent-escapes are decoded and a trailing "/" dropped (the order of these two is not
//   fixed, so either reading is accepted), an empty path means "index.html", and the key is
//   absolute;
// - the first of key, key + ".html", key + "/index.html", "/index.html" that the table holds
//   is served, byte for byte; nothing else ever is;
// - a key ending in ".svg" is always served as "image/svg+xml"; otherwise the data's
//   signature decides (PNG, WOFF/WOFF2, OpenType, an HTML document type), and without one
//   the extension of the requested path.
#include <brotli/decode.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "k7r/app/asset_bundle.hpp"
#include "k7r_fuzz_bundle.hpp"

namespace {

using k7r::fuzz::check;
using k7r::fuzz::fail;
using Bytes = std::vector<std::uint8_t>;

// The table's content, decoded once by the harness itself.
const std::map<std::string, Bytes, std::less<>>& table() {
  static const auto decoded = [] {
    std::map<std::string, Bytes, std::less<>> out;
    for (const auto& entry : k7r::test::fuzz_bundle()) {
      Bytes raw(entry.raw_size);
      std::size_t size = raw.size();
      if (BrotliDecoderDecompress(entry.size, entry.data, &size, raw.data()) !=
              BROTLI_DECODER_RESULT_SUCCESS ||
          size != entry.raw_size) {
        fail("the fuzz table does not decode: " + std::string(entry.path));
      }
      out.emplace(std::string(entry.path), std::move(raw));
    }
    return out;
  }();
  return decoded;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string drop_trailing_slash(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string absolute_key(std::string path) {
  if (path.empty()) path = "index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

bool starts_with(const Bytes& data, std::string_view prefix) {
  return data.size() >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(data.data()), prefix.size()) == prefix;
}

bool begins_with_doctype(const Bytes& data) {
  constexpr std::string_view DOCTYPE = "<!doctype html";
  if (data.size() < DOCTYPE.size()) return false;
  for (std::size_t i = 0; i < DOCTYPE.size(); ++i) {
    char c = static_cast<char>(data[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != DOCTYPE[i]) return false;
  }
  return true;
}

std::optional<std::string_view> type_by_signature(const Bytes& data) {
  if (starts_with(data, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(data, "wOFF") || starts_with(data, "wOF2")) return "application/font-woff";
  if (starts_with(data, "OTTO")) return "application/font-sfnt";
  if (begins_with_doctype(data)) return "text/html";
  return std::nullopt;
}

std::optional<std::string_view> type_by_extension(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return std::nullopt;
}

bool ends_with_svg_in_other_case(std::string_view key) {
  if (key.size() < 4 || key.ends_with(".svg")) return false;
  std::string tail(key.substr(key.size() - 4));
  for (char& c : tail) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return tail == ".svg";
}

struct Expected {
  std::string key;
  std::string served;                   // the table entry
  std::vector<std::string_view> types;  // any of these
};

Expected expected_for(std::string key) {
  Expected e;
  e.key = key;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (table().contains(candidate)) {
      e.served = candidate;
      break;
    }
  }
  if (e.served.empty()) e.served = "/index.html";
  const Bytes& data = table().at(e.served);

  const auto by_signature = type_by_signature(data);
  std::optional<std::string_view> usual = by_signature;
  // Only entries served under their own name lack a signature in this table, so "the
  // requested path's extension" is never in doubt here.
  if (!usual && e.served == key) usual = type_by_extension(key);
  if (!usual) fail("the fuzz table has an entry the oracle cannot type: " + e.served);

  if (key.ends_with(".svg")) {
    e.types = {"image/svg+xml"};
  } else if (ends_with_svg_in_other_case(key)) {
    e.types = {"image/svg+xml", *usual};  // whether ".SVG" counts as ".svg" is open
  } else {
    e.types = {*usual};
  }
  return e;
}

std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      static constexpr char HEX_DIGITS[] = "0123456789abcdef";
      out += "\\x";
      out += HEX_DIGITS[c >> 4];
      out += HEX_DIGITS[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const k7r::app::AssetBundle bundle(k7r::test::fuzz_bundle());
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const auto asset = bundle.resolve(request);

  std::string_view path = request.substr(0, request.find_first_of("?#"));
  const Expected readings[] = {
      expected_for(absolute_key(drop_trailing_slash(decoded(path)))),
      expected_for(absolute_key(decoded(drop_trailing_slash(std::string(path))))),
  };

  const Expected* matched = nullptr;
  for (const auto& e : readings) {
    if (asset.bytes != table().at(e.served)) continue;
    matched = &e;
    for (auto type : e.types) {
      if (asset.content_type == type) return 0;
    }
  }
  if (matched == nullptr) {
    const Expected& e = readings[0];
    fail("\"" + printable(request) + "\" (key \"" + printable(e.key) +
         "\") was not answered with the bytes of " + e.served);
  }
  const Expected& e = *matched;
  fail("\"" + printable(request) + "\" (key \"" + printable(e.key) + "\", served " + e.served +
       ") has the content type \"" + asset.content_type + "\", expected \"" +
       std::string(e.types.front()) + "\"");
}
