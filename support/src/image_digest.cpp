#include "k7r/image_digest.hpp"

#include <string_view>
#include <system_error>

#include "k7r/build_kind.hpp"
#include "k7r/regular_file.hpp"
#include "k7r/sha256.hpp"

namespace k7r {

DigestFile installed_digest_rule() {
  return RELEASE_BUILD ? DigestFile::Required : DigestFile::Optional;
}

std::filesystem::path digest_file_of(const std::filesystem::path& image_file) {
  std::filesystem::path digest_file = image_file;
  digest_file += ".sha256";
  return digest_file;
}

Expected<void, std::string> check_image_digest(const std::filesystem::path& image_file,
                                               std::span<const std::uint8_t> image,
                                               DigestFile digest_file) {
  const auto path = digest_file_of(image_file);
  std::error_code error;
  // A name too long for the folder (an image name of 249 bytes or more, with ".sha256") is one
  // that no file can have.
  const auto type = std::filesystem::symlink_status(path, error).type();
  if (type == std::filesystem::file_type::not_found || error == std::errc::filename_too_long) {
    if (digest_file == DigestFile::Optional) return {};
    return unexpected(std::string("its digest file is missing"));
  }
  auto unreadable = [](const FileError& why) -> Expected<void, std::string> {
    return unexpected(why.kind == FileError::Kind::Empty
                          ? std::string("its digest file is empty")
                          : "its digest file cannot be read: " + why.reason);
  };
  auto opened = RegularFile::open(path);
  if (!opened) return unreadable(opened.error());
  auto text = opened->read_first(DIGEST_FILE_READ_LIMIT);
  if (!text) return unreadable(text.error());
  const auto bytes = text->bytes();
  std::string_view line(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  line = line.substr(0, line.find('\n'));
  return check_sha256(image, line);
}

}  // namespace k7r
