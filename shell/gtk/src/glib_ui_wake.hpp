// The GLib main loop's wake-up for the shared UI queue: an idle source that drains it.
#pragma once

#include <memory>

#include "ui_queue.hpp"

namespace k7r::shell::gtk {

// Each wake-up adds one idle source of default priority. The source holds the queue weakly: one
// that fires after the queue has gone does nothing.
UiQueue::Wake glib_ui_wake(const std::shared_ptr<UiQueue>& queue);

}  // namespace k7r::shell::gtk
