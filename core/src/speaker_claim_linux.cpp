// The claim is an flock() on a file named after the device in the user's runtime folder.
// flock() locks belong to an open file description, so two claims in one process conflict
// as two processes' do, and the kernel drops the lock when the last descriptor closes, which
// includes the death of the process. A file of our own rather than the device node: the same
// code then serves the emulated speaker, whose paths are not files, and a speaker on the
// kernel's hidraw alike.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "speaker_claim.hpp"

namespace k7r::core {
namespace {

UpdaterError cannot_claim(const std::string& what) {
  return UpdaterError::io(IoErrorKind::Other,
                          "cannot claim the speaker: " + what + ": " + std::strerror(errno));
}

// A folder of ours that nobody else can write into: made 0700 if missing, refused when it is
// something else, someone else's, or open to others (the fall-back lives under /tmp).
UpdaterResult<std::string> claim_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && runtime[0] == '/'
                           ? std::string(runtime) + "/k7r-updater"
                           : "/tmp/k7r-updater-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(cannot_claim(folder));
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return unexpected(cannot_claim(folder));
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 0022) != 0) {
    errno = EPERM;
    return unexpected(cannot_claim(folder));
  }
  return folder;
}

// The device path as one file name: bytes other than letters, digits, '.', '_' and '-' are
// written as %XX, so distinct paths give distinct names and none can leave the folder.
std::string file_name_of(const std::string& device_path) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : device_path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '.' || byte == '_' || byte == '-';
    if (plain) {
      name += c;
    } else {
      name += '%';
      name += HEX[byte >> 4];
      name += HEX[byte & 0xF];
    }
  }
  return name + ".lock";
}

}  // namespace

UpdaterResult<SpeakerClaim> SpeakerClaim::take(const std::string& device_path) {
  auto folder = claim_folder();
  if (!folder) return unexpected(std::move(folder).error());
  const std::string file = *folder + "/" + file_name_of(device_path);
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected(cannot_claim(file));
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    auto error = busy ? UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY) : cannot_claim(file);
    close(fd);
    return unexpected(std::move(error));
  }
  return SpeakerClaim(fd);
}

SpeakerClaim::SpeakerClaim(SpeakerClaim&& other) noexcept : handle_(other.handle_) {
  other.handle_ = NO_HANDLE;
}

SpeakerClaim::~SpeakerClaim() {
  // Closing the last descriptor of the open file releases the lock.
  if (handle_ != NO_HANDLE) close(static_cast<int>(handle_));
}

}  // namespace k7r::core
