// GLib's checksum, which the Linux build already carries for its windows.
#include <glib.h>

#include "k7r/sha256.hpp"

namespace k7r {

std::optional<Sha256> sha256_of(std::span<const std::uint8_t> bytes) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  if (checksum == nullptr) return std::nullopt;
  // g_checksum_update takes a signed length: large images go in slices.
  constexpr std::size_t SLICE = std::size_t{1} << 30;
  for (std::size_t at = 0; at < bytes.size(); at += SLICE) {
    const std::size_t n = std::min(SLICE, bytes.size() - at);
    g_checksum_update(checksum, bytes.data() + at, static_cast<gssize>(n));
  }
  Sha256 digest{};
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  if (length != digest.size()) return std::nullopt;
  return digest;
}

}  // namespace k7r
