#include "glib_repeat_timer.hpp"

#include <utility>

namespace k7r::shell::gtk {

void RepeatTimer::start(std::chrono::milliseconds interval, std::function<bool()> tick) {
  stop();
  tick_ = std::move(tick);
  source_ = g_timeout_add(static_cast<guint>(interval.count()), &RepeatTimer::on_tick, this);
}

void RepeatTimer::stop() {
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
}

gboolean RepeatTimer::on_tick(gpointer self) {
  auto& timer = *static_cast<RepeatTimer*>(self);
  const guint running = timer.source_;
  // A copy: the tick may replace the timer's function while it runs.
  const auto tick = timer.tick_;
  const bool again = tick();
  if (timer.source_ != running) return FALSE;  // replaced: the old source was removed already
  if (!again) timer.source_ = 0;
  return again ? TRUE : FALSE;
}

}  // namespace k7r::shell::gtk
