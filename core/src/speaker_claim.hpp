// One writer per speaker, across processes. An update claims the speaker it is about to open
// and holds the claim until the device has been closed, so a second updater (this program run
// twice, or the command-line flasher beside it) is refused before it writes a packet instead of
// interleaving its packets with the first one's. The claim belongs to the operating system's
// bookkeeping of the process: a process that dies, however it dies, releases it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "k7r/core/updater_error.hpp"

namespace k7r::core {

class SpeakerClaim {
 public:
  // Claims the speaker at `device_path` (the HID library's path of the device). IoError of
  // kind Busy when another update, in this process or another, of any user, holds it (or, on
  // Linux, a program that only reads the node holds a lock on it: the refusal names it); IoError
  // of kind Other, naming the device or folder and the cause, when the claim cannot be made.
  static UpdaterResult<SpeakerClaim> take(const std::string& device_path);

  // Whether `device_path` still names the device this claim holds: false when the speaker was
  // unplugged and plugged in again since the claim (its node made anew under the same name), so
  // that what was opened under that path afterwards is not written under the old node's claim.
  // Always true where the claim is not on the node itself (a lock file, a named mutex).
  bool still_names(const std::string& device_path) const;

  SpeakerClaim(SpeakerClaim&& other) noexcept;
  SpeakerClaim& operator=(SpeakerClaim&&) = delete;
  SpeakerClaim(const SpeakerClaim&) = delete;
  SpeakerClaim& operator=(const SpeakerClaim&) = delete;
  ~SpeakerClaim();

 private:
  // A descriptor on POSIX systems, a mutex handle on Windows.
  explicit SpeakerClaim(std::intptr_t handle) : handle_(handle) {}
  // A lock file of the claim folder (POSIX): removed by its holder when the claim ends.
  SpeakerClaim(std::intptr_t handle, std::intptr_t folder, std::string lock_file)
      : handle_(handle), folder_(folder), lock_file_(std::move(lock_file)) {}

  static constexpr std::intptr_t NO_HANDLE = -1;
  std::intptr_t handle_;
  std::intptr_t folder_ = NO_HANDLE;
  std::string lock_file_;
};

namespace detail {
// Called between the check of the claim folder and the making of the lock file in it (POSIX,
// paths that name no device node); tests use it to swap the folder at that very moment.
extern void (*claim_folder_checked_hook)();
// Called between the opening of a lock file and its locking (POSIX); tests use it to end the
// claim that held the file at that very moment.
extern void (*lock_file_opened_hook)();
}  // namespace detail

// The refusal a second updater gets.
inline constexpr const char* SPEAKER_BUSY = "the speaker is being updated by another program";

}  // namespace k7r::core
