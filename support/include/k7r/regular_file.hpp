// Reading a whole regular file, such as a firmware image, byte for byte. The file is opened
// once, without waiting, and what was opened is checked: a path that names a FIFO or a device
// (or is replaced by one at any moment) is refused at once and never blocks the reader. Each
// platform has its own source (regular_file_posix.cpp, regular_file_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "k7r/expected.hpp"

namespace k7r {

// Why a file was not read. `reason` is the system's own text where the system gave one
// ("No such file or directory", "Permission denied", "Cannot allocate memory").
struct FileError {
  enum class Kind {
    Unreadable,  // not opened, not a regular file, a read failed, changed while read, no memory
    Empty,       // a regular file without a byte
  };
  Kind kind;
  std::string reason;
};

template <class T>
using FileResult = Expected<T, FileError>;

// A file's bytes, in one block.
class FileBytes {
 public:
  FileBytes(std::unique_ptr<std::uint8_t[]> data, std::size_t size)
      : data_(std::move(data)), size_(size) {}

  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  operator std::span<const std::uint8_t>() const { return bytes(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

// An open regular file of at least one byte; closed when it goes out of scope.
class RegularFile {
 public:
  static constexpr std::intptr_t CLOSED = -1;

  // `path` in UTF-8 (on Windows, opened through the system's UTF-16 names).
  static FileResult<RegularFile> open(const char* path);
  // A path as the platform spells it (UTF-16 on Windows).
  static FileResult<RegularFile> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The size seen when the file was opened, before any memory is set aside for it.
  std::uint64_t size() const { return size_; }

  // The whole file. Unreadable when no memory can hold it or it no longer has its size. Nothing
  // here throws: the block is allocated without exceptions.
  FileResult<FileBytes> read() const;
  // The file's first `limit` bytes, or all of it when it is no longer: a small file whose
  // first bytes are all that matters is read without setting aside memory for all of it.
  FileResult<FileBytes> read_first(std::uint64_t limit) const;

 private:
  RegularFile(std::intptr_t handle, std::uint64_t size) : handle_(handle), size_(size) {}

  std::intptr_t handle_;  // a descriptor, or on Windows a HANDLE; CLOSED when none
  std::uint64_t size_;
};

}  // namespace k7r
