#include "keybinder_shortcuts.hpp"

#include <keybinder.h>

#include <utility>

#include "gdk_keys.hpp"
#include "glib_handles.hpp"

namespace k7r::shell::gtk {
namespace {

Unexpected<ShellError> shell_error(std::string message) {
  return unexpected(ShellError{std::move(message)});
}

// keybinder writes a warning of its own to standard error ("Binding '<Ctrl>q' failed!", in
// the default log domain) when another client holds the combination; the caller reports the
// failure itself. For the length of the one call that warning is dropped and every other
// message of the default domain goes on as usual.
bool bind_key_quietly(const std::string& keystring, KeybinderHandler handler, void* data) {
  std::string refusal = "Binding '" + keystring + "' failed!";
  const guint filter = g_log_set_handler(
      nullptr, G_LOG_LEVEL_WARNING,
      [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer muted) {
        if (g_strcmp0(message, static_cast<const std::string*>(muted)->c_str()) == 0) return;
        g_log_default_handler(domain, level, message, nullptr);
      },
      &refusal);
  const bool bound = keybinder_bind(keystring.c_str(), handler, data);
  g_log_remove_handler(nullptr, filter);
  return bound;
}

bool on_keyboard(Key key) {
  UniqueHandle<GdkKeymapKey, g_free> keys;
  gint count = 0;
  const bool found = gdk_keymap_get_entries_for_keyval(
      gdk_keymap_get_for_display(gdk_display_get_default()), keyval_of(key), out(keys), &count);
  return found && count > 0;
}

}  // namespace

Shortcuts::~Shortcuts() {
  for (auto& [accelerator, shortcut] : shortcuts_) {
    if (shortcut.grabbed) keybinder_unbind(shortcut.keystring.c_str(), &Shortcuts::on_grabbed_key);
  }
}

void Shortcuts::start() {
  if (!keybinder_supported()) return;
  keybinder_init();
  // Matched by key and modifier mask as grabbed: "cooked" matching would see Shift+Tab as
  // ISO_Left_Tab and miss it.
  keybinder_set_use_cooked_accelerators(FALSE);
  grabs_ = true;
}

Status Shortcuts::add(const Accelerator& accelerator, std::function<void()> handler) {
  if (shortcuts_.contains(accelerator)) {
    return shell_error("the combination is already registered");
  }
  Shortcut shortcut{keystring_of(accelerator), std::move(handler), false};
  if (grabs_) {
    if (!on_keyboard(accelerator.key)) {
      return shell_error("the keyboard has no key for this combination");
    }
    if (!bind_key_quietly(shortcut.keystring, &Shortcuts::on_grabbed_key, this)) {
      return shell_error("the combination is already taken by another application");
    }
    shortcut.grabbed = true;
  }
  shortcuts_.emplace(accelerator, std::move(shortcut));
  return {};
}

Status Shortcuts::remove(const Accelerator& accelerator) {
  auto it = shortcuts_.find(accelerator);
  if (it == shortcuts_.end()) return shell_error("the combination is not registered");
  if (it->second.grabbed) {
    keybinder_unbind(it->second.keystring.c_str(), &Shortcuts::on_grabbed_key);
  }
  shortcuts_.erase(it);
  return {};
}

void Shortcuts::on_grabbed_key(const char* keystring, void* self) {
  auto& shortcuts = *static_cast<Shortcuts*>(self);
  for (const auto& [accelerator, shortcut] : shortcuts.shortcuts_) {
    if (shortcut.keystring != keystring) continue;
    // Run after the key grab's own dispatch, so a handler may unregister its combination.
    shortcuts.ui_->post([handler = shortcut.handler] {
      if (handler) handler();
    });
    return;
  }
}

bool Shortcuts::key_pressed(const GdkEventKey& event) {
  if (shortcuts_.empty()) return false;
  const std::uint8_t modifiers = modifiers_of(event.state);
  const auto keyvals = keyvals_of(event);
  for (const auto& [accelerator, shortcut] : shortcuts_) {
    if (accelerator.modifiers != modifiers) continue;
    const guint wanted = keyval_of(accelerator.key);
    for (guint keyval : keyvals) {
      if (keyval != wanted) continue;
      auto handler = shortcut.handler;  // the handler may unregister itself
      if (handler) handler();
      return true;
    }
  }
  return false;
}

}  // namespace k7r::shell::gtk
