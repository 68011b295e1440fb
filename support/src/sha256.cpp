#include "k7r/sha256.hpp"

#include <cctype>

#include "k7r/hex_digit.hpp"

namespace k7r {

std::optional<Sha256> parse_sha256(std::string_view text) {
  // sha256sum's own line: white space may come first, and a backslash before the digest says
  // that the file name after it is written with escapes (a name holding a backslash or a line
  // end), which matter only to the name.
  const std::size_t start = text.find_first_not_of(" \t");
  text.remove_prefix(start == std::string_view::npos ? text.size() : start);
  if (text.starts_with('\\')) text.remove_prefix(1);
  Sha256 digest{};
  if (text.size() < 2 * digest.size()) return std::nullopt;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = hex_digit_value(text[2 * i]);
    const int low = hex_digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  const std::string_view rest = text.substr(2 * digest.size());
  if (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())) == 0) {
    return std::nullopt;  // a 65th digit, or a digest glued to a name
  }
  return digest;
}

std::string sha256_hex(const Sha256& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += HEX[byte >> 4];
    text += HEX[byte & 0xF];
  }
  return text;
}

Expected<void, std::string> check_sha256(std::span<const std::uint8_t> image,
                                         std::string_view expected_text) {
  const auto expected = parse_sha256(expected_text);
  if (!expected) return unexpected(std::string("the SHA-256 digest is not 64 hexadecimal digits"));
  const auto actual = sha256_of(image);
  if (!actual) return unexpected(std::string("the image's SHA-256 digest cannot be computed"));
  if (*actual != *expected) {
    return unexpected("the image's SHA-256 digest is " + sha256_hex(*actual) + ", not " +
                      sha256_hex(*expected));
  }
  return {};
}

}  // namespace k7r
