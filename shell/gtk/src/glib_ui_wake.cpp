#include "glib_ui_wake.hpp"

#include <glib.h>

#include <atomic>
#include <utility>

namespace k7r::shell::gtk {
namespace {

// What one idle source carries from the posting thread to the loop's. GLib orders the two
// through its main context's lock, which ThreadSanitizer cannot see into; the flag states that
// order where it can, so the weak pointer built on a worker is read whole on the UI thread.
struct WakeSource {
  explicit WakeSource(std::weak_ptr<UiQueue> weak) : queue(std::move(weak)) {
    handed_over.store(true, std::memory_order_release);
  }
  std::weak_ptr<UiQueue> queue;
  std::atomic<bool> handed_over{false};
};

gboolean drain(gpointer data) {
  auto* source = static_cast<WakeSource*>(data);
  if (source->handed_over.load(std::memory_order_acquire)) {
    if (auto queue = source->queue.lock()) queue->drain();
  }
  return G_SOURCE_REMOVE;
}

void forget(gpointer data) {
  auto* source = static_cast<WakeSource*>(data);
  (void)source->handed_over.load(std::memory_order_acquire);
  delete source;
}

}  // namespace

UiQueue::Wake glib_ui_wake(const std::shared_ptr<UiQueue>& queue) {
  return [weak = std::weak_ptr<UiQueue>(queue)] {
    g_idle_add_full(G_PRIORITY_DEFAULT, &drain, new WakeSource(weak), &forget);
    return true;
  };
}

}  // namespace k7r::shell::gtk
