#include "glib_ui_wake.hpp"

#include <glib.h>

#include <atomic>
#include <utility>

namespace k7r::shell::gtk {
namespace {

// What one idle source carries from the posting thread to the loop's. GLib orders the two
// through its main context's lock, which ThreadSanitizer cannot see into; a release store on
// the posting thread and an acquire load on the UI thread state that order where it can, so the
// weak pointer built on a worker is read whole there.
class WakeSource {
 public:
  explicit WakeSource(std::weak_ptr<UiQueue> queue) : queue_(std::move(queue)) {
    handed_over_.store(true, std::memory_order_release);
  }
  // On the UI thread.
  const std::weak_ptr<UiQueue>& queue() const {
    (void)handed_over_.load(std::memory_order_acquire);
    return queue_;
  }

 private:
  std::weak_ptr<UiQueue> queue_;
  std::atomic<bool> handed_over_{false};
};

gboolean drain(gpointer data) {
  if (auto queue = static_cast<WakeSource*>(data)->queue().lock()) queue->drain();
  return G_SOURCE_REMOVE;
}

// A source destroyed unrun (its loop gone) is still read whole before it goes.
void forget(gpointer data) {
  auto* source = static_cast<WakeSource*>(data);
  (void)source->queue();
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
