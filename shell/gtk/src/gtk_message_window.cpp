/*
 * Shows one dialog at a time: show() destroys the previous one without running its callback, while
 * a user's response closes the dialog and then runs it.
 */
#include "gtk_message_window.hpp"

#include <utility>

namespace k7r::shell::gtk {

void MessageWindow::show(const std::string& title, const std::string& text,
                         std::function<void()> dismissed) {
  close();
  // The text goes in as an argument, so a percent sign in it is shown as it is.
  dialog_ = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_WARNING,
                                   GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog_), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog_), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog_), TRUE);
  dismissed_ = std::move(dismissed);
  g_signal_connect(dialog_, "response", G_CALLBACK(&MessageWindow::on_response), this);
  gtk_widget_show(dialog_);
}

void MessageWindow::close() {
  if (dialog_ == nullptr) return;
  GtkWidget* dialog = std::exchange(dialog_, nullptr);
  dismissed_ = nullptr;
  gtk_widget_destroy(dialog);
}

void MessageWindow::on_response(GtkDialog*, gint, gpointer self) {
  auto& window = *static_cast<MessageWindow*>(self);
  // Moved out first because close() clears the member; called last, so it may itself show the next
  // message.
  auto dismissed = std::move(window.dismissed_);
  window.close();
  if (dismissed) dismissed();
}

}  // namespace k7r::shell::gtk
