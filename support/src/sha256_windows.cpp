// The system's own cryptography (CNG), present on every Windows the program runs on.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <limits>

#include "k7r/sha256.hpp"

namespace k7r {

std::optional<Sha256> sha256_of(std::span<const std::uint8_t> bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
    return std::nullopt;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  // BCryptHashData takes a 32-bit length: large images go in slices.
  constexpr std::size_t SLICE = std::numeric_limits<ULONG>::max() / 2;
  for (std::size_t at = 0; ok && at < bytes.size(); at += SLICE) {
    const std::size_t n = std::min(SLICE, bytes.size() - at);
    ok = BCryptHashData(hash, const_cast<PUCHAR>(bytes.data() + at), static_cast<ULONG>(n), 0) >= 0;
  }
  Sha256 digest{};
  ok = ok && BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  return digest;
}

}  // namespace k7r
