// The claim is an flock() on the device node itself. flock() locks belong to an open file
// description, so two claims in one process conflict as two processes' do, and the kernel
// drops the lock when the last descriptor closes, which includes the death of the process.
//
// Why the node and not a file of our own: a hidraw node is the one thing every program that
// can write the speaker must open, whoever runs it and whatever its environment (root without
// XDG_RUNTIME_DIR, a user under sudo, a second user of the seat, cron). flock() is advisory,
// but every updater of ours takes it before it opens the speaker; the node's own permissions
// already decide who may write it, and we open it for writing too, so nobody who could not
// write the speaker can hold it away from someone who can. A second descriptor of a hidraw
// node is harmless: it sends nothing, and the reports it queues are never read.
//
// A device path that names no file (the libusb back end, the emulated speaker's default
// paths) is claimed in a folder of the user's instead, which only excludes that user's
// programs: such paths name no node that other users could reach anyway.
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

void (*detail::claim_folder_checked_hook)() = nullptr;

namespace {

UpdaterError cannot_claim(const std::string& what, int error) {
  return UpdaterError::io(IoErrorKind::Other,
                          "cannot claim the speaker: " + what + ": " + std::strerror(error));
}

// A folder of ours that nobody else can write into: made 0700 if missing, and opened once,
// without following a link; what was opened is what is checked and what the lock file is
// made in, so a folder swapped for a link after the check changes nothing.
UpdaterResult<int> open_claim_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = runtime != nullptr && runtime[0] == '/'
                                 ? std::string(runtime) + "/k7r-updater"
                                 : "/tmp/k7r-updater-" + std::to_string(geteuid());
  const auto not_ours = [&](const std::string& what) {
    return UpdaterError::io(IoErrorKind::Other, "cannot claim the speaker: " + folder + " is " +
                                                    what + ", not a private folder of this user; " +
                                                    "remove it and try again");
  };
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(cannot_claim(folder, errno));
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    if (error == ELOOP) return unexpected(not_ours("a symbolic link"));
    if (error == ENOTDIR) return unexpected(not_ours("not a folder"));
    return unexpected(cannot_claim(folder, error));
  }
  struct stat info {};
  std::string wrong;
  if (fstat(dir, &info) != 0) {
    const int error = errno;
    close(dir);
    return unexpected(cannot_claim(folder, error));
  }
  if (info.st_uid != geteuid()) {
    wrong = "owned by user " + std::to_string(info.st_uid);
  } else if ((info.st_mode & 0022) != 0) {
    wrong = "writable by others";
  }
  if (!wrong.empty()) {
    close(dir);
    return unexpected(not_ours(wrong));
  }
  return dir;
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

// The descriptor to lock: the node itself, or a lock file in the claim folder.
UpdaterResult<int> open_lock_target(const std::string& device_path) {
  if (device_path.starts_with('/')) {
    // Nothing is created: a node that is gone is a speaker that is gone.
    const int fd = open(device_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return unexpected(cannot_claim(device_path, errno));
    return fd;
  }
  auto dir = open_claim_folder();
  if (!dir) return unexpected(std::move(dir).error());
  if (detail::claim_folder_checked_hook != nullptr) detail::claim_folder_checked_hook();
  const std::string name = file_name_of(device_path);
  const int fd = openat(*dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  const int error = errno;
  close(*dir);
  if (fd < 0) return unexpected(cannot_claim(name, error));
  return fd;
}

}  // namespace

UpdaterResult<SpeakerClaim> SpeakerClaim::take(const std::string& device_path) {
  auto fd = open_lock_target(device_path);
  if (!fd) return unexpected(std::move(fd).error());
  while (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    close(*fd);
    if (error == EWOULDBLOCK) return unexpected(UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY));
    return unexpected(cannot_claim(device_path, error));
  }
  return SpeakerClaim(*fd);
}

SpeakerClaim::SpeakerClaim(SpeakerClaim&& other) noexcept : handle_(other.handle_) {
  other.handle_ = NO_HANDLE;
}

SpeakerClaim::~SpeakerClaim() {
  // Closing the last descriptor of the open file releases the lock.
  if (handle_ != NO_HANDLE) close(static_cast<int>(handle_));
}

}  // namespace k7r::core
