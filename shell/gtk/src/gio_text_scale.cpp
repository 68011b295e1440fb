/*
 * Each call reads GTK's current default settings; nothing is cached here.
 */
#include "gio_text_scale.hpp"

#include <gtk/gtk.h>

#include "gtk_page_zoom.hpp"

namespace k7r::shell::gtk {

double read_text_scale() { return published_text_scale(gtk_settings_get_default()); }

}  // namespace k7r::shell::gtk
