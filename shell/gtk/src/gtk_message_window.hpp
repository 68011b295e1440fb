// The program's message window on GTK: a dialog of its own (no parent, so that it stays when a
// web view is beyond use), shown without waiting for the user. One at a time: a new message
// replaces the one shown. UI thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace k7r::shell::gtk {

class MessageWindow {
 public:
  MessageWindow() = default;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  ~MessageWindow() { close(); }

  void show(const std::string& title, const std::string& text, std::function<void()> dismissed);
  // The dialog shown, or nullptr.
  GtkWidget* dialog() const { return dialog_; }

 private:
  void close();
  static void on_response(GtkDialog*, gint, gpointer self);

  GtkWidget* dialog_ = nullptr;  // owned by GTK's list of toplevels until destroyed
  std::function<void()> dismissed_;
};

}  // namespace k7r::shell::gtk
