// Small facts about the system and the pages' addresses.
#include <gio/gio.h>

#include "backend.hpp"

namespace k7r::shell::gtk {

bool is_app_address(const char* address) {
  if (address == nullptr) return false;
  const char* scheme = g_uri_peek_scheme(address);  // lower case, interned
  return scheme != nullptr && g_strcmp0(scheme, kScheme) == 0;
}

std::string refusal(std::string_view operation) {
  std::string text = "not allowed: the pages may not use ";
  text.append(operation);
  return text;
}

double read_text_scale() {
  // The desktop's interface schema is optional: without it the text has its default size.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return 1.0;
  const GSettingsSchemaPtr schema(
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
  if (!schema || !g_settings_schema_has_key(schema.get(), "text-scaling-factor")) return 1.0;
  const auto settings =
      GObjectRef<GSettings>::adopt(g_settings_new_full(schema.get(), nullptr, nullptr));
  return g_settings_get_double(settings.get(), "text-scaling-factor");
}

}  // namespace k7r::shell::gtk
