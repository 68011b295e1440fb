// Which of our windows has the focus, as the hooks are told it.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <vector>

#include "gtk_web_window.hpp"

namespace k7r::shell::gtk {

// The toolkit's focus events also follow keyboard grabs: while one of our own key grabs is
// pressed, the window is reported unfocused and focused again (the server's focus never
// moved), and when a window manager grabs the keyboard to switch windows (Alt+Tab) the
// window is reported unfocused at the grab and never told when the focus really leaves.
// So on X11 every focus event of the server only prompts a look at the input focus itself,
// and a change is reported when that focus enters or leaves one of our windows. Elsewhere
// the toolkit's focus events are reported as they come. UI thread only.
class FocusTracker {
 public:
  using Report = std::function<void(WebWindow& window, bool focused)>;
  // The backend's windows, alive or not; none once the loop has ended.
  using Windows = std::function<std::vector<WebWindow*>()>;

  FocusTracker(Windows windows, Report report)
      : windows_(std::move(windows)), report_(std::move(report)) {}
  FocusTracker(const FocusTracker&) = delete;
  FocusTracker& operator=(const FocusTracker&) = delete;
  ~FocusTracker();

  // Watches the X server's focus when the display is an X11 one.
  void start();
  // The toolkit says the window gained or lost the focus.
  void focus_changed(WebWindow& window, bool gained);

 private:
  static GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer self);
  void schedule_sync();
  void sync();
  // Reports a window's focus when it differs from what was last reported.
  void report(WebWindow& window, bool focused);

  Windows windows_;
  Report report_;
  bool x11_ = false;  // focus is read from the X server
  int xinput_opcode_ = -1;
  guint sync_source_ = 0;
  std::map<const WebWindow*, bool> reported_;
};

}  // namespace k7r::shell::gtk
