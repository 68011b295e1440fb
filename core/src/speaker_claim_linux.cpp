// The claim is a write lock on the device node itself: an open-file-description record lock
// (F_OFD_SETLK, F_WRLCK) over the whole node. It belongs to the open file description, so two
// claims in one process conflict as two processes' do, and the kernel drops it when the last
// descriptor closes, which includes the death of the process.
//
// Why the node and not a file of our own: a hidraw node is the one thing every program that
// can write the speaker must open, whoever runs it and whatever its environment (root without
// XDG_RUNTIME_DIR, a user under sudo, a second user of the seat, cron). The lock is advisory,
// but every updater of ours takes it before it opens the speaker.
//
// Who can hold it away from an update: a write lock needs a descriptor open for writing, so
// only a program that may write the node can take one, and flock() is another family of
// locks that does not conflict with it. A program that may only read the node can still take
// a read record lock, which does conflict: so nobody may read the node who may not write it.
// The kernel makes hidraw nodes 0600 and the udev rule keeps them so, granting the seat's user
// both at once; a site rule that makes the node readable to more users than may write it
// lets those users hold the speaker. Such a refusal names the program and its user, so that
// someone can act on it. A second descriptor of a hidraw node is harmless: it sends nothing,
// and the reports it queues are never read.
//
// Every program that writes the speaker must also reach it through the same node: a second
// device file for the same device (mknod in a container's own /dev) is another inode, whose
// locks are its own. The kernel has no lock on the device itself.
//
// A device path that names no file (the libusb back end, the emulated speaker's default
// paths) is claimed with a lock file in a folder of the user's instead, which only excludes
// that user's programs: such paths name no node that other users could reach anyway. The lock
// file is removed by its holder before the lock is given back; a claim that locked a file
// which was removed meanwhile starts again with a new one.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "speaker_claim.hpp"

namespace k7r::core {

void (*detail::claim_folder_checked_hook)() = nullptr;
void (*detail::lock_file_opened_hook)() = nullptr;

namespace {

UpdaterError cannot_claim(const std::string& what, int error) {
  return UpdaterError::io(IoErrorKind::Other,
                          "cannot claim the speaker: " + what + ": " + std::strerror(error));
}

// "user NAME", or "user UID" where the system has no name for it.
std::string user_text(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return std::string("user ") + found->pw_name;
  }
  return "user " + std::to_string(uid);
}

// The folder of this user's lock files: $XDG_RUNTIME_DIR/k7r-updater, or /tmp/k7r-updater-UID.
std::string claim_folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/k7r-updater"
                                                 : "/tmp/k7r-updater-" + std::to_string(geteuid());
}

// A folder of ours that nobody else can write into: made 0700 if missing, and opened once,
// without following a link; what was opened is what is checked and what the lock file is
// made in, so a folder swapped for a link after the check changes nothing.
UpdaterResult<int> open_claim_folder(const std::string& device_path) {
  const std::string folder = claim_folder_path();
  const std::string claiming = "cannot claim the speaker " + device_path + ": its claim folder ";
  const auto not_ours = [&](const std::string& what) {
    return UpdaterError::io(IoErrorKind::Other, claiming + folder + " is " + what +
                                                    ", not a private folder of this user; " +
                                                    "remove it and try again");
  };
  const auto others = [&](uid_t owner) {
    return UpdaterError::io(IoErrorKind::Other,
                            claiming + folder + " is owned by " + user_text(owner) +
                                ", not by this user; an administrator must remove it");
  };
  const auto failed = [&](const char* step, int error) {
    return UpdaterError::io(IoErrorKind::Other,
                            claiming + folder + " " + step + ": " + std::strerror(error));
  };
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(failed("cannot be made", errno));
  }
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int error = errno;
    // What stands there, by its own entry: Linux answers a link with ENOTDIR (as it answers a
    // file) and another user's private folder with EACCES.
    struct stat entry {};
    if (lstat(folder.c_str(), &entry) == 0) {
      if (S_ISLNK(entry.st_mode)) return unexpected(not_ours("a symbolic link"));
      if (!S_ISDIR(entry.st_mode)) return unexpected(not_ours("not a folder"));
      if (entry.st_uid != geteuid()) return unexpected(others(entry.st_uid));
    }
    return unexpected(failed("cannot be opened", error));
  }
  struct stat info {};
  if (fstat(dir, &info) != 0) {
    const int error = errno;
    close(dir);
    return unexpected(failed("cannot be read", error));
  }
  if (info.st_uid != geteuid()) {
    close(dir);
    return unexpected(others(info.st_uid));
  }
  if ((info.st_mode & 0022) != 0) {
    close(dir);
    return unexpected(not_ours("writable by other users"));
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

// The whole file, as the claim locks it.
struct flock whole_file(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  return range;
}

// The process that holds a lock on the file of `fd` through one of its descriptors, found in
// the kernel's per-descriptor lock lists (/proc/PID/fdinfo/N, "lock:" lines, the same entries
// as /proc/locks, which gives no process for an open-file-description lock). Only the
// processes this one may inspect are searched.
std::optional<pid_t> lock_holder(int fd) {
  struct stat node {};
  if (fstat(fd, &node) != 0) return std::nullopt;
  char key[64];
  std::snprintf(key, sizeof key, " %02x:%02x:%llu ", major(node.st_dev), minor(node.st_dev),
                static_cast<unsigned long long>(node.st_ino));
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<pid_t> holder;
  const pid_t self = getpid();
  while (const dirent* process = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(process->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fdinfo = std::string("/proc/") + process->d_name + "/fdinfo";
    DIR* descriptors = opendir(fdinfo.c_str());
    if (descriptors == nullptr) continue;
    while (const dirent* entry = readdir(descriptors)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream info(fdinfo + "/" + entry->d_name);
      std::string line;
      while (std::getline(info, line)) {
        if (line.starts_with("lock:") && line.find(key) != std::string::npos) {
          holder = static_cast<pid_t>(pid);
        }
      }
      if (holder) break;
    }
    closedir(descriptors);
    if (holder) break;
  }
  closedir(proc);
  return holder;
}

// "NAME (process PID, user USER)" for a process that still runs.
std::string process_text(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string name;
  std::getline(std::ifstream(dir + "/comm"), name);
  struct stat info {};
  const std::string user = stat(dir.c_str(), &info) == 0 ? ", " + user_text(info.st_uid) : "";
  return (name.empty() ? std::string("a program") : name) + " (process " + std::to_string(pid) +
         user + ")";
}

// The refusal when the claim's lock conflicts with another: another update holds a write lock;
// a read lock is a program that only reads the file, named so that someone can end it.
// Nothing when the other lock has gone meanwhile.
std::optional<UpdaterError> held_by_another(int fd, const std::string& device_path) {
  struct flock other = whole_file(F_WRLCK);
  if (fcntl(fd, F_OFD_GETLK, &other) != 0) {
    return UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY);
  }
  if (other.l_type == F_UNLCK) return std::nullopt;
  if (other.l_type == F_WRLCK) return UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY);
  // A process-owned record lock names its process; an open-file-description lock does not.
  const std::optional<pid_t> holder = other.l_pid > 0 ? other.l_pid : lock_holder(fd);
  const std::string who = holder ? process_text(*holder) : "a program this user cannot see";
  return UpdaterError::io(IoErrorKind::Busy,
                          "the speaker is held by a program that only reads it: " + who +
                              " has a read lock on " + device_path);
}

// Locks the whole of `fd` for writing: nothing when taken, the refusal otherwise.
std::optional<UpdaterError> lock(int fd, const std::string& device_path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    struct flock range = whole_file(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &range) == 0) return std::nullopt;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EAGAIN && error != EACCES) return cannot_claim(device_path, error);
    if (auto refusal = held_by_another(fd, device_path)) return refusal;
  }
  return UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY);
}

// True when `name` in `dir` is still the file `fd` has open: the file a claim locked may have
// been removed by its previous holder between its opening and its locking.
bool still_there(int dir, const std::string& name, int fd) {
  struct stat opened {};
  struct stat present {};
  return fstat(fd, &opened) == 0 &&
         fstatat(dir, name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0 &&
         opened.st_dev == present.st_dev && opened.st_ino == present.st_ino;
}

}  // namespace

UpdaterResult<SpeakerClaim> SpeakerClaim::take(const std::string& device_path) {
  if (device_path.starts_with('/')) {
    // Nothing is created: a node that is gone is a speaker that is gone. Opened for writing,
    // which the write lock needs: a reader of the node cannot take the claim.
    const int fd = open(device_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return unexpected(cannot_claim(device_path, errno));
    if (auto refusal = lock(fd, device_path)) {
      close(fd);
      return unexpected(std::move(*refusal));
    }
    return SpeakerClaim(fd);
  }
  auto dir = open_claim_folder(device_path);
  if (!dir) return unexpected(std::move(dir).error());
  if (detail::claim_folder_checked_hook != nullptr) detail::claim_folder_checked_hook();
  const std::string name = file_name_of(device_path);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = openat(*dir, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      const int error = errno;
      close(*dir);
      return unexpected(UpdaterError::io(
          IoErrorKind::Other, "cannot claim the speaker " + device_path + ": its lock file " +
                                  claim_folder_path() + "/" + name +
                                  " cannot be made: " + std::strerror(error)));
    }
    if (detail::lock_file_opened_hook != nullptr) detail::lock_file_opened_hook();
    if (auto refusal = lock(fd, device_path)) {
      close(fd);
      close(*dir);
      return unexpected(std::move(*refusal));
    }
    if (still_there(*dir, name, fd)) return SpeakerClaim(fd, *dir, name);
    close(fd);  // a file its holder removed: nobody else will lock that one
  }
  close(*dir);
  return unexpected(UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY));
}

bool SpeakerClaim::still_names(const std::string& device_path) const {
  if (folder_ != NO_HANDLE || handle_ == NO_HANDLE) return true;
  struct stat claimed {};
  struct stat named {};
  if (fstat(static_cast<int>(handle_), &claimed) != 0) return false;
  if (stat(device_path.c_str(), &named) != 0) return false;
  return claimed.st_dev == named.st_dev && claimed.st_ino == named.st_ino &&
         claimed.st_rdev == named.st_rdev;
}

SpeakerClaim::SpeakerClaim(SpeakerClaim&& other) noexcept
    : handle_(other.handle_), folder_(other.folder_), lock_file_(std::move(other.lock_file_)) {
  other.handle_ = NO_HANDLE;
  other.folder_ = NO_HANDLE;
}

SpeakerClaim::~SpeakerClaim() {
  // A lock file goes while it is still locked, so a claim that opened it meanwhile finds it
  // gone and makes another; closing the last descriptor of the open file releases the lock.
  if (folder_ != NO_HANDLE) {
    unlinkat(static_cast<int>(folder_), lock_file_.c_str(), 0);
    close(static_cast<int>(folder_));
  }
  if (handle_ != NO_HANDLE) close(static_cast<int>(handle_));
}

}  // namespace k7r::core
