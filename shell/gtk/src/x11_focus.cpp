// Focus on X11: which of our windows holds the X server's input focus.
#include "backend.hpp"
// After our own headers: Xlib defines a macro named Status.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <map>

namespace k7r::shell::gtk {

// The toolkit's focus events also follow keyboard grabs: while one of our own key grabs is
// pressed, the window is reported unfocused and focused again (the server's focus never
// moved), and when a window manager grabs the keyboard to switch windows (Alt+Tab) the
// window is reported unfocused at the grab and never told when the focus really leaves.
// So on X11 every focus event of the server only prompts a look at the input focus itself,
// and the hooks hear of a change when that focus enters or leaves one of our windows.
void Backend::watch_x11_focus() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  x11_focus_ = true;
  int event = 0;
  int error_base = 0;
  if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &xinput_opcode_, &event,
                       &error_base)) {
    xinput_opcode_ = -1;
  }
  gdk_window_add_filter(nullptr, &Backend::on_x_event, this);
}

GdkFilterReturn Backend::on_x_event(GdkXEvent* native, GdkEvent*, gpointer self) {
  auto& backend = *static_cast<Backend*>(self);
  const auto* event = static_cast<const XEvent*>(native);
  const bool core_focus = event->type == FocusIn || event->type == FocusOut;
  const bool xi_focus =
      event->type == GenericEvent && event->xcookie.extension == backend.xinput_opcode_ &&
      (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut);
  if (core_focus || xi_focus) backend.schedule_focus_sync();
  return GDK_FILTER_CONTINUE;
}

void Backend::schedule_focus_sync() {
  if (focus_sync_pending_) return;
  focus_sync_pending_ = true;
  g_idle_add(
      [](gpointer self) -> gboolean {
        auto& backend = *static_cast<Backend*>(self);
        backend.focus_sync_pending_ = false;
        backend.sync_focus();
        return G_SOURCE_REMOVE;
      },
      this);
}

void Backend::sync_focus() {
  if (phase_ == Phase::Ended) return;
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  std::map<::Window, WebWindow*> ours;
  for (auto& window : windows_) {
    if (!window->alive()) continue;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
    if (gdk_window != nullptr) ours[gdk_x11_window_get_xid(gdk_window)] = window.get();
  }

  // The focus may sit on a window inside one of our toplevels (the toolkit keeps a focus
  // window in each): climb from it until one of ours or the root.
  WebWindow* focused = nullptr;
  gdk_x11_display_error_trap_push(display);
  ::Window at = 0;
  int revert = 0;
  XGetInputFocus(xdisplay, &at, &revert);
  const ::Window root = DefaultRootWindow(xdisplay);
  while (at != None && at != PointerRoot && at != root) {
    if (auto it = ours.find(at); it != ours.end()) {
      focused = it->second;
      break;
    }
    ::Window parent = None;
    ::Window tree_root = None;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(xdisplay, at, &tree_root, &parent, &children, &count)) break;
    if (children != nullptr) XFree(children);
    at = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);

  for (auto& window : windows_) {
    if (window->alive()) report_focus(*window, window.get() == focused);
  }
}

}  // namespace k7r::shell::gtk
