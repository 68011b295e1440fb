#include "keybinder_shortcuts.hpp"

#include <keybinder.h>

#include <utility>

#include "gdk_keys.hpp"
#include "glib_handles.hpp"

namespace k7r::shell::gtk {
namespace {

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
  for (const auto& [id, key] : keys_) {
    if (key.grabbed) keybinder_unbind(key.keystring.c_str(), &Shortcuts::on_grabbed_key);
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

Expected<void, KeyGrabRefusal> Shortcuts::grab(int id, const Accelerator& accelerator) {
  Key key{accelerator, keystring_of(accelerator), false};
  if (grabs_) {
    if (!on_keyboard(accelerator.key))
      return unexpected(KeyGrabRefusal{KeyGrabRefusal::Kind::NoKey, {}});
    if (!bind_key_quietly(key.keystring, &Shortcuts::on_grabbed_key, this)) {
      return unexpected(KeyGrabRefusal{KeyGrabRefusal::Kind::Taken, {}});
    }
    key.grabbed = true;
  }
  keys_.emplace(id, std::move(key));
  return {};
}

void Shortcuts::free(int id) {
  const auto found = keys_.find(id);
  if (found == keys_.end()) return;
  if (found->second.grabbed) {
    keybinder_unbind(found->second.keystring.c_str(), &Shortcuts::on_grabbed_key);
  }
  keys_.erase(found);
}

void Shortcuts::on_grabbed_key(const char* keystring, void* self) {
  auto& shortcuts = *static_cast<Shortcuts*>(self);
  for (const auto& [id, key] : shortcuts.keys_) {
    if (key.keystring != keystring) continue;
    // Told after the key grab's own dispatch, so a handler may unregister its combination.
    shortcuts.ui_->post([&shortcuts, id] { shortcuts.pressed_(id); });
    return;
  }
}

bool Shortcuts::key_pressed(const GdkEventKey& event) {
  if (keys_.empty()) return false;
  const std::uint8_t modifiers = modifiers_of(event.state);
  const auto keyvals = keyvals_of(event);
  for (const auto& [id, key] : keys_) {
    if (key.accelerator.modifiers != modifiers) continue;
    const guint wanted = keyval_of(key.accelerator.key);
    for (guint keyval : keyvals) {
      if (keyval != wanted) continue;
      const int pressed = id;  // the handler may unregister its combination
      pressed_(pressed);
      return true;
    }
  }
  return false;
}

}  // namespace k7r::shell::gtk
