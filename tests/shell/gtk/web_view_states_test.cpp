// What assistive technology reads of a web view's own accessible object, on an X server of the
// test's own: the states of the view's widget, and only the engine's once the view is gone.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "atk_web_view_states.hpp"

namespace k7r::shell::gtk {
namespace {

constexpr AtkStateType WIDGET_STATES[] = {ATK_STATE_ENABLED,   ATK_STATE_SENSITIVE,
                                          ATK_STATE_FOCUSABLE, ATK_STATE_VISIBLE,
                                          ATK_STATE_SHOWING,   ATK_STATE_DEFUNCT};

// Which of WIDGET_STATES the object reports, by name.
std::vector<std::string> states_of(AtkObject* accessible) {
  AtkStateSet* set = atk_object_ref_state_set(accessible);
  std::vector<std::string> names;
  for (AtkStateType state : WIDGET_STATES) {
    if (atk_state_set_contains_state(set, state))
      names.emplace_back(atk_state_type_get_name(state));
  }
  g_object_unref(set);
  return names;
}

void settle() {
  while (gtk_events_pending()) gtk_main_iteration();
}

class WebViewStates : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view_ = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window_), view_);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }
  GtkWidget* window_ = nullptr;
  GtkWidget* view_ = nullptr;
};

TEST_F(WebViewStates, FollowTheViewWhileItLives) {
  expose_web_view_states(view_);
  AtkObject* accessible = gtk_widget_get_accessible(view_);
  EXPECT_EQ(states_of(accessible), (std::vector<std::string>{"enabled", "sensitive", "focusable"}));
  gtk_widget_show_all(window_);
  settle();
  EXPECT_EQ(states_of(accessible),
            (std::vector<std::string>{"enabled", "sensitive", "focusable", "visible", "showing"}));
  // Read anew each time: an insensitive view is said to be one.
  gtk_widget_set_sensitive(view_, FALSE);
  EXPECT_EQ(states_of(accessible), (std::vector<std::string>{"focusable", "visible", "showing"}));
  // Its parent is the window's object, for a screen reader going up the tree.
  EXPECT_EQ(atk_object_get_parent(accessible), gtk_widget_get_accessible(window_));
}

TEST_F(WebViewStates, OnlyTheEnginesOnceTheViewIsGone) {
  expose_web_view_states(view_);
  // Assistive technology may hold the object longer than the view lives.
  AtkObject* accessible = ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(view_)));
  gtk_widget_destroy(window_);
  window_ = nullptr;
  settle();
  EXPECT_EQ(states_of(accessible), (std::vector<std::string>{"defunct"}));
  g_object_unref(accessible);
}

// A second view, made after the first one's object was completed, is completed too, and
// neither object reads the other's view.
TEST_F(WebViewStates, EachObjectReadsItsOwnView) {
  expose_web_view_states(view_);
  GtkWidget* other_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* other = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(other_window), other);
  expose_web_view_states(other);
  gtk_widget_set_sensitive(other, FALSE);
  EXPECT_EQ(states_of(gtk_widget_get_accessible(view_)),
            (std::vector<std::string>{"enabled", "sensitive", "focusable"}));
  EXPECT_EQ(states_of(gtk_widget_get_accessible(other)), (std::vector<std::string>{"focusable"}));
  gtk_widget_destroy(other_window);
}

// What the accessibility bridge does when the page's tree is plugged into the view's object: it
// answers for the object's states itself, with those of the page's root in the web process (none).
AtkStateSet* plugged_root_states(AtkObject*) { return atk_state_set_new(); }

void record_told(AtkObject*, gchar* name, gboolean value, gpointer told) {
  if (value) static_cast<std::vector<std::string>*>(told)->emplace_back(name);
}

// Last but one here: it leaves the stand-in for the bridge in the class.
TEST_F(WebViewStates, CompletedAgainAfterThePageIsPluggedIn) {
  expose_web_view_states(view_);
  AtkObject* accessible = gtk_widget_get_accessible(view_);
  ATK_OBJECT_GET_CLASS(accessible)->ref_state_set = &plugged_root_states;
  EXPECT_EQ(states_of(accessible), std::vector<std::string>{});

  // Assistive technology, which keeps what it was told, is told the states added.
  std::vector<std::string> told;
  const gulong handler =
      g_signal_connect(accessible, "state-change", G_CALLBACK(&record_told), &told);
  expose_web_view_states(view_);
  const std::vector<std::string> widget_states{"enabled", "sensitive", "focusable"};
  EXPECT_EQ(states_of(accessible), widget_states);
  EXPECT_EQ(told, widget_states);
  // Once completed, a further call tells nothing.
  told.clear();
  expose_web_view_states(view_);
  EXPECT_EQ(told, std::vector<std::string>{});
  g_signal_handler_disconnect(accessible, handler);
}

// The bridge's own plugging in: its answer for the states replaces whatever answered before.
void bridge_embed(AtkSocket* socket, const gchar*) {
  ATK_OBJECT_GET_CLASS(socket)->ref_state_set = &plugged_root_states;
}

// The page's tree may be plugged in after the window has the focus, when nothing calls
// `expose_web_view_states` again: the object is completed in the same call, before a screen
// reader can ask for its states (it would call the focused view greyed out).
TEST_F(WebViewStates, CompletedInTheSameCallThatPlugsThePageIn) {
  AtkObject* accessible = gtk_widget_get_accessible(view_);
  ASSERT_TRUE(ATK_IS_SOCKET(accessible));
  // The bridge hooks the socket class itself, which plugging in calls for any socket.
  static_cast<AtkSocketClass*>(g_type_class_peek(ATK_TYPE_SOCKET))->embed = &bridge_embed;
  expose_web_view_states(view_);
  std::vector<std::string> told;
  const gulong handler =
      g_signal_connect(accessible, "state-change", G_CALLBACK(&record_told), &told);
  atk_socket_embed(ATK_SOCKET(accessible), "page");
  const std::vector<std::string> widget_states{"enabled", "sensitive", "focusable"};
  EXPECT_EQ(states_of(accessible), widget_states);
  EXPECT_EQ(told, widget_states);
  g_signal_handler_disconnect(accessible, handler);
}

}  // namespace
}  // namespace k7r::shell::gtk
