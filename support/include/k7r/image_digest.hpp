// The digest file that travels beside a firmware image, `<image>.sha256`, and the check of the
// image against it, shared by the windowed program and k7r-flash.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "k7r/expected.hpp"

namespace k7r {

// The most of a digest file that is read: its first line holds the digest, and a file that
// begins with the right digest must not cost gigabytes of memory to accept.
inline constexpr std::uint64_t DIGEST_FILE_READ_LIMIT = 4096;

std::filesystem::path digest_file_of(const std::filesystem::path& image_file);

// Whether a missing digest file lets the image through.
enum class DigestFile { Optional, Required };

// This build's rule for an installed image: a release insists on the digest file beside it; a
// development build and the demo check it when there is one. The one place that depends on the
// kind of build (k7r/build_kind.hpp), so that a release build after a development one
// recompiles only this library.
DigestFile installed_digest_rule();

// Why `image`, read from `image_file`, may not be written, checked against the first line of its
// digest file; empty when it may. Only a digest file with no directory entry at all counts as
// missing (so does a name too long for any file): a link that leads nowhere is a digest file
// that cannot be read.
Expected<void, std::string> check_image_digest(const std::filesystem::path& image_file,
                                               std::span<const std::uint8_t> image,
                                               DigestFile digest_file);

}  // namespace k7r
