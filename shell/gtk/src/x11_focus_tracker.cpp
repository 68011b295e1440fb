/*
 * Turns the X server's focus events into gained and lost reports for the program's windows. On X11
 * both the toolkit's signal and the raw event filter lead to one queued idle callback, which asks
 * the server where the focus is and compares that with the list of windows. On other displays the
 * toolkit's word goes straight to the report. Both ways end in the same check against the last
 * reported state, so repeats are dropped.
 */
#include "x11_focus_tracker.hpp"

#include "glib_handles.hpp"
// After our own headers: Xlib defines a macro named Status.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace k7r::shell::gtk {

// The idle source and the filter both hold a bare pointer to this object, so neither may outlive
// it.
FocusTracker::~FocusTracker() {
  if (sync_source_ != 0) g_source_remove(sync_source_);
  if (x11_) gdk_window_remove_filter(nullptr, &FocusTracker::on_x_event, this);
}

void FocusTracker::start() {
  GdkDisplay* display = gdk_display_get_default();
  if (!GDK_IS_X11_DISPLAY(display)) return;
  x11_ = true;
  int event = 0;
  int error_base = 0;
  if (!XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XInputExtension", &xinput_opcode_, &event,
                       &error_base)) {
    // No event carries extension number -1, so the XInput test in on_x_event then matches nothing
    // and core focus events still work.
    xinput_opcode_ = -1;
  }
  gdk_window_add_filter(nullptr, &FocusTracker::on_x_event, this);
}

// On X11 both arguments are dropped: the call is just a prompt to look, since the toolkit's claim
// may come from a grab.
void FocusTracker::focus_changed(WebWindow& window, bool gained) {
  if (x11_) {
    schedule_sync();
  } else {
    report(window, gained);
  }
}

GdkFilterReturn FocusTracker::on_x_event(GdkXEvent* native, GdkEvent*, gpointer self) {
  auto& tracker = *static_cast<FocusTracker*>(self);
  const auto* event = static_cast<const XEvent*>(native);
  const bool core_focus = event->type == FocusIn || event->type == FocusOut;
  // Event type numbers are private to each extension, so the opcode is compared before evtype is
  // given a meaning.
  const bool xi_focus =
      event->type == GenericEvent && event->xcookie.extension == tracker.xinput_opcode_ &&
      (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut);
  if (core_focus || xi_focus) tracker.schedule_sync();
  return GDK_FILTER_CONTINUE;
}

void FocusTracker::schedule_sync() {
  // A burst of events, such as a FocusOut with its FocusIn, shares one look at the final state.
  if (sync_source_ != 0) return;
  sync_source_ = g_idle_add(
      [](gpointer self) -> gboolean {
        auto& tracker = *static_cast<FocusTracker*>(self);
        // Cleared before the sync, so that an event seen while the reports run can queue another
        // look.
        tracker.sync_source_ = 0;
        tracker.sync();
        return G_SOURCE_REMOVE;
      },
      this);
}

void FocusTracker::sync() {
  const std::vector<WebWindow*> windows = windows_();
  if (windows.empty()) return;
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  std::map<::Window, WebWindow*> ours;
  for (WebWindow* window : windows) {
    if (!window->alive()) continue;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window->gtk_window()));
    // A widget that is not realized has no GdkWindow and so no X window to match.
    if (gdk_window != nullptr) ours[gdk_x11_window_get_xid(gdk_window)] = window;
  }

  // The focus may sit on a window inside one of our toplevels (the toolkit keeps a focus
  // window in each): climb from it until one of ours or the root.
  WebWindow* focused = nullptr;
  // A window may vanish between the two requests; without the trap, GDK's handler for X errors
  // would end the program.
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
    UniqueHandle<::Window, XFree> children;
    unsigned int count = 0;
    // A failed query leaves focused null, so the windows count as unfocused.
    if (!XQueryTree(xdisplay, at, &tree_root, &parent, out(children), &count)) break;
    at = parent;
  }
  gdk_x11_display_error_trap_pop_ignored(display);

  // Reports follow the list's order: when focus moves from the second window to the first, the
  // gain is told before the loss.
  for (WebWindow* window : windows) {
    if (window->alive()) report(*window, window == focused);
  }
}

void FocusTracker::report(WebWindow& window, bool focused) {
  // A window not seen before starts as false, so a first "unfocused" is not reported.
  bool& reported = reported_[&window];
  if (reported == focused) return;
  reported = focused;
  report_(window, focused);
}

}  // namespace k7r::shell::gtk
