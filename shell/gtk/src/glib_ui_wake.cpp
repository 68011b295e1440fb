#include "glib_ui_wake.hpp"

#include <glib.h>

namespace k7r::shell::gtk {
namespace {

using WeakQueue = std::weak_ptr<UiQueue>;

gboolean drain(gpointer data) {
  if (auto queue = static_cast<WeakQueue*>(data)->lock()) queue->drain();
  return G_SOURCE_REMOVE;
}

void forget(gpointer data) { delete static_cast<WeakQueue*>(data); }

}  // namespace

UiQueue::Wake glib_ui_wake(const std::shared_ptr<UiQueue>& queue) {
  return [weak = WeakQueue(queue)] {
    g_idle_add_full(G_PRIORITY_DEFAULT, &drain, new WeakQueue(weak), &forget);
    return true;
  };
}

}  // namespace k7r::shell::gtk
