// SHA-256 of a firmware image, and the digest that travels beside a released image: the file
// `<image>.sha256`, whose text begins with the 64 hexadecimal digits (the form sha256sum
// writes, so `sha256sum -c` checks it too).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "k7r/expected.hpp"

namespace k7r {

using Sha256 = std::array<std::uint8_t, 32>;

// The digest of `bytes`, from the platform's own implementation (GLib on Linux, CNG on
// Windows); nullopt only when the platform cannot compute one.
std::optional<Sha256> sha256_of(std::span<const std::uint8_t> bytes);

// 64 hexadecimal digits in either case, alone or followed by white space and anything else
// (a file name, with sha256sum's `*` binary marker or not), after any spaces or tabs and the
// backslash sha256sum writes before the digest of an escaped name; nullopt for every other
// text, the empty one included.
std::optional<Sha256> parse_sha256(std::string_view text);

// The digest as 64 lower-case hexadecimal digits.
std::string sha256_hex(const Sha256& digest);

// Why `image` may not be written: its digest differs from `expected_text`, or that text is not
// a digest. Empty when the image is the one the digest names.
Expected<void, std::string> check_sha256(std::span<const std::uint8_t> image,
                                         std::string_view expected_text);

}  // namespace k7r
