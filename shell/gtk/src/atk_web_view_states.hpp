// What assistive technology is told of a web view's own accessible object: the states of the
// widget it stands for.
#pragma once

#include <gtk/gtk.h>

namespace k7r::shell::gtk {

// WebKitGTK's accessible object for a web view is the socket into which the web process plugs
// the page's tree; once the tree is plugged in, the accessibility bridge reports the states of
// the tree's root for it, and WebKitGTK gives that root none: not enabled, not sensitive, not
// focusable. When the window activates, the toolkit tells assistive technology that this object
// has the focus, and a screen reader then calls it greyed out (insensitive).
// After this call the object of `view` also reports the states the toolkit gives any focusable
// widget (enabled and sensitive, focusable and focused, visible and showing), read from `view`
// each time they are asked for, on top of what answered for them before. The accessibility
// bridge replaces that answer when the page's tree is plugged into the object, which may be
// after the window has the focus: the first call also hooks the plugging in (the socket class's
// `embed`), which completes the object again before it returns. Call on the UI thread; the
// object may outlive the view, and then reports what the engine alone says.
void expose_web_view_states(GtkWidget* view);

}  // namespace k7r::shell::gtk
