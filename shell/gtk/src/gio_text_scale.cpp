#include "gio_text_scale.hpp"

#include <gio/gio.h>

#include "glib_handles.hpp"

namespace k7r::shell::gtk {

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
