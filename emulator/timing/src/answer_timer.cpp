/*
 * Waits for a deadline by sleeping until a margin before it, then spinning on the clock for the
 * rest. The lateness of each sleep sets the margin for the next call, and the time spent spinning
 * is added to a running total.
 */
#include "k7r/emu/answer_timer.hpp"

#include <algorithm>

namespace k7r::emu {

std::int64_t AnswerTimer::wait_until(std::int64_t due_ns) {
  std::int64_t now = clock_.now_ns();
  const std::int64_t wake = due_ns - margin_ns_.load(std::memory_order_relaxed);
  if (now < wake) {
    clock_.sleep_until_ns(wake);
    now = clock_.now_ns();
    // Mean over about the last eight wake-ups; the margin is twice that and a little more.
    const std::int64_t mean = lateness_ns_.load(std::memory_order_relaxed);
    // With a mean of 40'000 ns, a wake-up 120'000 ns late moves the mean to 50'000, which gives a
    // margin of 110'000 before the clamp.
    const std::int64_t lateness = mean + (now - wake - mean) / 8;
    lateness_ns_.store(lateness, std::memory_order_relaxed);
    margin_ns_.store(std::clamp(2 * lateness + 10'000, MIN_MARGIN_NS, MAX_MARGIN_NS),
                     std::memory_order_relaxed);
  }
  const std::int64_t spin_from = now;
  while (now < due_ns) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    now = clock_.now_ns();
  }
  spun_ns_.fetch_add(now - spin_from, std::memory_order_relaxed);
  return now;
}

}  // namespace k7r::emu
