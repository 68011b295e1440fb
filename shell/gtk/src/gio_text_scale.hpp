// The desktop's text scale factor, as GTK renders text with it.
#pragma once

namespace k7r::shell::gtk {

// The font resolution GTK renders with, over 96 dpi: XSETTINGS' Xft/DPI on X11 (which GNOME
// sets from its text-scaling-factor and other desktops set themselves), GNOME's
// text-scaling-factor under Wayland (GTK reads it there). The window size, the pages' fonts and
// their fitting zoom all follow this one setting. 1 when the desktop does not say.
double read_text_scale();

}  // namespace k7r::shell::gtk
