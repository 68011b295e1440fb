#include "k7r/emu/answer_timer.hpp"

#include <sys/prctl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace k7r::emu {

namespace {

class SystemClock final : public MonotonicClock {
 public:
  std::int64_t now_ns() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  void sleep_until_ns(std::int64_t deadline_ns) override {
    const timespec until{static_cast<time_t>(deadline_ns / 1'000'000'000),
                         static_cast<long>(deadline_ns % 1'000'000'000)};
    // The host's thread sleeps here: its own slack (50 us by default) is put back after.
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
  }
};

}  // namespace

MonotonicClock& system_clock() {
  static SystemClock clock;
  return clock;
}

std::int64_t AnswerTimer::wait_until(std::int64_t due_ns) {
  std::int64_t now = clock_.now_ns();
  const std::int64_t wake = due_ns - margin_ns_.load(std::memory_order_relaxed);
  if (now < wake) {
    clock_.sleep_until_ns(wake);
    now = clock_.now_ns();
    // Mean over about the last eight wake-ups; the margin is twice that and a little more.
    const std::int64_t mean = lateness_ns_.load(std::memory_order_relaxed);
    const std::int64_t lateness = mean + (now - wake - mean) / 8;
    lateness_ns_.store(lateness, std::memory_order_relaxed);
    margin_ns_.store(std::clamp(2 * lateness + 10'000, MIN_MARGIN_NS, MAX_MARGIN_NS),
                     std::memory_order_relaxed);
  }
  while (now < due_ns) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    now = clock_.now_ns();
  }
  return now;
}

}  // namespace k7r::emu
