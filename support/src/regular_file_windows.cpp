#include <windows.h>

#include <limits>
#include <new>
#include <utility>

#include "k7r/regular_file.hpp"
#include "k7r/utf16_text.hpp"

namespace k7r {

namespace {

FileError unreadable(std::string reason) {
  return {FileError::Kind::Unreadable, std::move(reason)};
}

// The reasons a user meets most, in the words the Linux build prints; any other in the
// system's own words.
FileError system_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return unreadable("No such file or directory");
    case ERROR_ACCESS_DENIED:
      return unreadable("Permission denied");
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return unreadable("Cannot allocate memory");
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string reason(reinterpret_cast<const char16_t*>(text), length);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r' ||
                             reason.back() == u' ' || reason.back() == u'.')) {
    reason.pop_back();
  }
  if (reason.empty()) return unreadable("Windows error " + std::to_string(error));
  return unreadable(utf16_to_utf8(reason));
}

constexpr const char* CHANGED = "the file changed while it was read";

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Reads up to `size` bytes at `offset`, as pread does; false when the read failed.
bool read_at(HANDLE file, std::uint8_t* data, std::size_t size, std::uint64_t offset,
             std::size_t& got) {
  constexpr std::size_t MAX_CHUNK = 1U << 30;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const auto wanted = static_cast<DWORD>(size < MAX_CHUNK ? size : MAX_CHUNK);
  if (!ReadFile(file, data, wanted, &done, &at) && GetLastError() != ERROR_HANDLE_EOF) {
    return false;
  }
  got = done;
  return true;
}

}  // namespace

FileResult<RegularFile> RegularFile::open(const char* path) {
  const std::u16string wide = utf8_to_utf16(path);
  return open(std::filesystem::path(reinterpret_cast<const wchar_t*>(wide.c_str())));
}

FileResult<RegularFile> RegularFile::open(const std::filesystem::path& path) {
  // Through the wide API, so that any name opens whatever the ANSI code page. Backup
  // semantics let a directory open, to be refused below as on Linux rather than as a denied
  // access; sharing as on POSIX, so another program may go on with the file meanwhile.
  const HANDLE file = CreateFileW(
      path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unexpected(system_error(GetLastError()));
  RegularFile opened(reinterpret_cast<std::intptr_t>(file), 0);  // closes it on every path
  if (GetFileType(file) != FILE_TYPE_DISK) return unexpected(unreadable("not a regular file"));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return unexpected(system_error(GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return unexpected(unreadable("not a regular file"));
  }
  opened.size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (opened.size_ == 0) return unexpected(FileError{FileError::Kind::Empty, {}});
  return opened;
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, CLOSED)), size_(other.size_) {}

RegularFile::~RegularFile() {
  if (handle_ != CLOSED) CloseHandle(handle_of(handle_));
}

FileResult<FileBytes> RegularFile::read() const { return read_first(size_); }

FileResult<FileBytes> RegularFile::read_first(std::uint64_t limit) const {
  // Only a whole file can be checked for having grown since it was opened.
  const bool whole = limit >= size_;
  const std::uint64_t wanted = whole ? size_ : limit;
  if (wanted > std::numeric_limits<std::size_t>::max()) {
    return unexpected(system_error(ERROR_NOT_ENOUGH_MEMORY));
  }
  const auto size = static_cast<std::size_t>(wanted);
  std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[size]);
  if (!data) return unexpected(system_error(ERROR_NOT_ENOUGH_MEMORY));

  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    if (!read_at(handle_of(handle_), data.get() + done, size - done, done, got)) {
      return unexpected(system_error(GetLastError()));
    }
    if (got == 0) return unexpected(unreadable(CHANGED));  // shorter than when opened
    done += got;
  }
  if (!whole) return FileBytes(std::move(data), size);
  std::uint8_t more;
  std::size_t past_end = 0;
  if (!read_at(handle_of(handle_), &more, 1, size, past_end)) {
    return unexpected(system_error(GetLastError()));
  }
  if (past_end > 0) return unexpected(unreadable(CHANGED));  // longer than when opened
  return FileBytes(std::move(data), size);
}

}  // namespace k7r
