#include "atk_web_view_states.hpp"

#include <initializer_list>

namespace k7r::shell::gtk {
namespace {

using RefStateSet = AtkStateSet* (*)(AtkObject*);
using Embed = void (*)(AtkSocket*, const gchar*);

// The class whose states are completed, the function that answered for it before, and what
// plugged a page's tree into it before. Only the UI thread reads or writes them; every web
// view's object is of the same class.
AtkObjectClass* completed_class = nullptr;
RefStateSet engine_states = nullptr;
Embed engine_embed = nullptr;

// The view that `accessible` stands for, found from its parent, the object of the window that
// holds the view: nothing else leads back from the object to its view. Null when the object is
// not its parent's child's object.
GtkWidget* view_of(AtkObject* accessible) {
  AtkObject* parent = atk_object_get_parent(accessible);
  if (parent == nullptr || !GTK_IS_ACCESSIBLE(parent)) return nullptr;
  GtkWidget* holder = gtk_accessible_get_widget(GTK_ACCESSIBLE(parent));
  if (holder == nullptr || !GTK_IS_BIN(holder)) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(holder));
  if (child == nullptr || gtk_widget_get_accessible(child) != accessible) return nullptr;
  return child;
}

AtkStateSet* with_view_states(AtkObject* accessible) {
  AtkStateSet* states = engine_states(accessible);
  if (states == nullptr || atk_state_set_contains_state(states, ATK_STATE_DEFUNCT)) return states;
  GtkWidget* view = view_of(accessible);
  if (view == nullptr) return states;
  if (gtk_widget_is_sensitive(view)) {
    atk_state_set_add_state(states, ATK_STATE_ENABLED);
    atk_state_set_add_state(states, ATK_STATE_SENSITIVE);
  }
  if (gtk_widget_get_can_focus(view)) atk_state_set_add_state(states, ATK_STATE_FOCUSABLE);
  if (gtk_widget_has_focus(view)) atk_state_set_add_state(states, ATK_STATE_FOCUSED);
  if (gtk_widget_get_visible(view)) atk_state_set_add_state(states, ATK_STATE_VISIBLE);
  if (gtk_widget_get_mapped(view)) atk_state_set_add_state(states, ATK_STATE_SHOWING);
  return states;
}

// Makes the class answer with `with_view_states`, and tells assistive technology, which keeps
// the states it was told before, those added now.
void complete_states(AtkObject* accessible) {
  AtkObjectClass* own_class = ATK_OBJECT_GET_CLASS(accessible);
  if (own_class != completed_class || own_class->ref_state_set == &with_view_states) return;
  engine_states = own_class->ref_state_set;
  own_class->ref_state_set = &with_view_states;
  AtkStateSet* before = engine_states(accessible);
  AtkStateSet* now = atk_object_ref_state_set(accessible);
  for (AtkStateType state : {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_FOCUSABLE,
                             ATK_STATE_VISIBLE, ATK_STATE_SHOWING}) {
    if (now != nullptr && atk_state_set_contains_state(now, state) &&
        (before == nullptr || !atk_state_set_contains_state(before, state))) {
      atk_object_notify_state_change(accessible, state, TRUE);
    }
  }
  if (before != nullptr) g_object_unref(before);
  if (now != nullptr) g_object_unref(now);
}

// The accessibility bridge answers for the socket anew each time the page's tree is plugged in
// (it asks the web process for the root's states), which may come after the window has the
// focus: completed again in the same call, before anyone can ask for the states.
void embed_then_complete(AtkSocket* socket, const gchar* plug_id) {
  if (engine_embed != nullptr) engine_embed(socket, plug_id);
  complete_states(ATK_OBJECT(socket));
}

}  // namespace

void expose_web_view_states(GtkWidget* view) {
  AtkObject* accessible = gtk_widget_get_accessible(view);
  if (accessible == nullptr) return;
  AtkObjectClass* own_class = ATK_OBJECT_GET_CLASS(accessible);
  if (completed_class == nullptr) completed_class = own_class;
  if (own_class != completed_class) return;
  // Plugging in goes through the socket class itself, whatever the object's class.
  auto* socket_class = static_cast<AtkSocketClass*>(g_type_class_peek(ATK_TYPE_SOCKET));
  if (ATK_IS_SOCKET(accessible) && socket_class != nullptr &&
      socket_class->embed != &embed_then_complete) {
    engine_embed = socket_class->embed;
    socket_class->embed = &embed_then_complete;
  }
  complete_states(accessible);
}

}  // namespace k7r::shell::gtk
