// The claim is a named mutex in the Global namespace, named after the device, so that programs
// of every session (another user, a service) see it, not only those of this login. A mutex whose
// owner dies is handed to the next waiter as abandoned, so a killed updater never leaves the
// speaker claimed. The mutex is owned by the thread that took it, which is the thread that runs
// the update and releases it; the update slot keeps a second update of this process off that
// thread.
#include <windows.h>

#include <string>

#include "speaker_claim.hpp"

namespace k7r::core {

void (*detail::claim_folder_checked_hook)() = nullptr;
void (*detail::lock_file_opened_hook)() = nullptr;

namespace {

UpdaterError cannot_claim(const std::string& device_path, const char* step) {
  return UpdaterError::io(IoErrorKind::Other, "cannot claim the speaker: " + device_path + ": " +
                                                  step + " failed with error " +
                                                  std::to_string(GetLastError()));
}

// Object names may not hold a backslash past the namespace, and device paths are full of them.
std::wstring mutex_name_of(const std::string& device_path) {
  std::wstring name = L"Global\\k7r-updater-speaker-";
  const int units = MultiByteToWideChar(CP_UTF8, 0, device_path.data(),
                                        static_cast<int>(device_path.size()), nullptr, 0);
  std::wstring path(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_UTF8, 0, device_path.data(), static_cast<int>(device_path.size()),
                        path.data(), units);
  }
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return name + path;
}

}  // namespace

UpdaterResult<SpeakerClaim> SpeakerClaim::take(const std::string& device_path) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name_of(device_path).c_str());
  if (mutex == nullptr) {
    // The mutex exists only while some program holds a handle to it, and one that another user
    // made is closed to us: either way another program is at this speaker.
    if (GetLastError() == ERROR_ACCESS_DENIED) {
      return unexpected(UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY));
    }
    return unexpected(cannot_claim(device_path, "CreateMutexW"));
  }
  switch (WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its last owner died: the speaker is free
      return SpeakerClaim(reinterpret_cast<std::intptr_t>(mutex));
    case WAIT_TIMEOUT:
      CloseHandle(mutex);
      return unexpected(UpdaterError::io(IoErrorKind::Busy, SPEAKER_BUSY));
    default: {
      auto error = cannot_claim(device_path, "WaitForSingleObject");
      CloseHandle(mutex);
      return unexpected(std::move(error));
    }
  }
}

// The mutex is named after the path, which names the device's instance: nothing to compare.
bool SpeakerClaim::still_names(const std::string&) const { return true; }

SpeakerClaim::SpeakerClaim(SpeakerClaim&& other) noexcept : handle_(other.handle_) {
  other.handle_ = NO_HANDLE;
}

SpeakerClaim::~SpeakerClaim() {
  if (handle_ == NO_HANDLE) return;
  auto* mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace k7r::core
