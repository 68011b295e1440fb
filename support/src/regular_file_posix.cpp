#include "k7r/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace k7r {

namespace {

FileError unreadable(std::string reason) {
  return {FileError::Kind::Unreadable, std::move(reason)};
}

FileError system_error(int error) { return unreadable(std::strerror(error)); }

constexpr const char* CHANGED = "the file changed while it was read";

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

FileResult<RegularFile> RegularFile::open(const char* path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer, a serial device for its
  // carrier. It means nothing to a regular file's reads, the only ones made.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return unexpected(system_error(errno));
  RegularFile file(fd, 0);  // closes it on every path
  struct stat info {};
  if (fstat(fd, &info) != 0) return unexpected(system_error(errno));
  if (!S_ISREG(info.st_mode)) return unexpected(unreadable("not a regular file"));
  if (info.st_size == 0) return unexpected(FileError{FileError::Kind::Empty, {}});
  file.size_ = static_cast<std::uint64_t>(info.st_size);
  return file;
}

FileResult<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  return open(path.c_str());
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, CLOSED)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (handle_ != CLOSED) ::close(fd_of(handle_));
}

FileResult<FileBytes> RegularFile::read() const { return read_first(size_); }

FileResult<FileBytes> RegularFile::read_first(std::uint64_t limit) const {
  // Only a whole file can be checked for having grown since it was opened.
  const bool whole = limit >= size_;
  const std::uint64_t wanted = whole ? size_ : limit;
  if (wanted > std::numeric_limits<std::size_t>::max()) return unexpected(system_error(ENOMEM));
  const auto size = static_cast<std::size_t>(wanted);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size]);
  if (!data) return unexpected(system_error(ENOMEM));

  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd_of(handle_), data.get() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return unexpected(system_error(errno));
    if (got == 0) return unexpected(unreadable(CHANGED));  // shorter than when opened
    done += static_cast<std::size_t>(got);
  }
  if (!whole) return FileBytes(std::move(data), size);
  std::uint8_t more;
  const ssize_t past_end = ::pread(fd_of(handle_), &more, 1, static_cast<off_t>(size));
  if (past_end < 0) return unexpected(system_error(errno));
  if (past_end > 0) return unexpected(unreadable(CHANGED));  // longer than when opened
  return FileBytes(std::move(data), size);
}

}  // namespace k7r
