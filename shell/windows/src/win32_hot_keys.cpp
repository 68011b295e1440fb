/*
 * Registers shortcuts as system-wide hot keys on one window and remembers the ids that succeeded,
 * so that free() and the destructor release just those. start() has to set the window before the
 * first grab().
 */
#include "win32_hot_keys.hpp"

#include <string>
#include <utility>

#include "win32_keys.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

// Ids 1..0xBFFF belong to applications.
constexpr int LAST_ID = 0xBFFF;

Unexpected<KeyGrabRefusal> refused(KeyGrabRefusal::Kind kind, std::string detail = {}) {
  return unexpected(KeyGrabRefusal{kind, std::move(detail)});
}

}  // namespace

Shortcuts::~Shortcuts() {
  for (int id : ids_) UnregisterHotKey(window_, id);
}

Expected<void, KeyGrabRefusal> Shortcuts::grab(int id, const Accelerator& accelerator) {
  const auto key = hot_key_of(accelerator);
  if (!key) return refused(KeyGrabRefusal::Kind::NoKey);
  if (id > LAST_ID) return refused(KeyGrabRefusal::Kind::Other, "no hot key id is left");
  if (RegisterHotKey(window_, id, key->modifiers, key->virtual_key) == FALSE) {
    const DWORD error = GetLastError();
    // A combination held elsewhere is told apart from other failures.
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) return refused(KeyGrabRefusal::Kind::Taken);
    return refused(KeyGrabRefusal::Kind::Other, error_text(HRESULT_FROM_WIN32(error)));
  }
  ids_.insert(id);
  return {};
}

void Shortcuts::free(int id) {
  // An id whose grab was refused is not in the set, so freeing it does nothing.
  if (ids_.erase(id) > 0) UnregisterHotKey(window_, id);
}

}  // namespace k7r::shell::windows
