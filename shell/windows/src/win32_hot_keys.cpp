#include "win32_hot_keys.hpp"

#include <utility>

#include "win32_keys.hpp"
#include "win32_text.hpp"

namespace k7r::shell::windows {
namespace {

constexpr int LAST_ID = 0xBFFF;

}  // namespace

Shortcuts::~Shortcuts() {
  for (const auto& [accelerator, shortcut] : shortcuts_) UnregisterHotKey(window_, shortcut.id);
}

Status Shortcuts::add(const Accelerator& accelerator, std::function<void()> handler) {
  if (shortcuts_.contains(accelerator)) {
    return unexpected(ShellError{"the combination is already registered"});
  }
  const auto key = hot_key_of(accelerator);
  if (!key) return unexpected(ShellError{"the keyboard has no key for this combination"});
  if (next_id_ > LAST_ID) {
    return unexpected(ShellError{"the combination cannot be registered: no hot key id is left"});
  }
  if (RegisterHotKey(window_, next_id_, key->modifiers, key->virtual_key) == FALSE) {
    const DWORD error = GetLastError();
    if (error == ERROR_HOTKEY_ALREADY_REGISTERED) {
      return unexpected(ShellError{"the combination is already taken by another application"});
    }
    return unexpected(ShellError{"the combination cannot be registered: " +
                                 error_text(HRESULT_FROM_WIN32(error))});
  }
  shortcuts_[accelerator] = Shortcut{next_id_++, std::move(handler)};
  return {};
}

Status Shortcuts::remove(const Accelerator& accelerator) {
  const auto found = shortcuts_.find(accelerator);
  if (found == shortcuts_.end()) return unexpected(ShellError{"the combination is not registered"});
  UnregisterHotKey(window_, found->second.id);
  shortcuts_.erase(found);
  return {};
}

void Shortcuts::pressed(int id) {
  for (const auto& [accelerator, shortcut] : shortcuts_) {
    if (shortcut.id != id) continue;
    // A copy: the handler may unregister its own combination.
    const auto handler = shortcut.handler;
    if (handler) handler();
    return;
  }
}

}  // namespace k7r::shell::windows
