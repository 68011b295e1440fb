// Focus events of the X server that come from key grabs.
#include "backend.hpp"
// After our own headers: Xlib defines a macro named Status.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <cstdio>

namespace k7r::shell::gtk {

void Backend::watch_focus_from_grabs() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  int event = 0;
  int error_base = 0;
  if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &xinput_opcode_, &event,
                       &error_base)) {
    xinput_opcode_ = -1;
  }
  gdk_window_add_filter(nullptr, &Backend::on_x_event, this);
}

// While one of our key grabs is active, the X server moves the keyboard focus to the grab
// and back (focus events of mode Grab and Ungrab) although the focused window stays the
// same. Those changes are not focus changes for the hooks: otherwise pressing a registered
// combination would report the window as unfocused, and an application that releases its
// shortcuts on focus loss would release the very grab being pressed.
GdkFilterReturn Backend::on_x_event(GdkXEvent* native, GdkEvent*, gpointer self) {
  auto& backend = *static_cast<Backend*>(self);
  const auto* event = static_cast<const XEvent*>(native);
  int mode = -1;
  if (event->type == FocusIn || event->type == FocusOut) {
    mode = event->xfocus.mode;
  } else if (event->type == GenericEvent && event->xcookie.extension == backend.xinput_opcode_ &&
             event->xcookie.data != nullptr &&
             (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
    mode = static_cast<const XIFocusInEvent*>(event->xcookie.data)->mode;
  }
  if (mode >= 0) {
    backend.focus_by_grab_ = mode == NotifyGrab || mode == NotifyUngrab;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace k7r::shell::gtk
