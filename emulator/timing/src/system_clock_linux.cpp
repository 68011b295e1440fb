/*
 * Serves the kernel's monotonic clock through one shared object. Readings and sleep deadlines are
 * nanoseconds on that same clock, so a reading plus an offset is a valid deadline.
 */
#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

#include "k7r/emu/answer_timer.hpp"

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
    // 1 ns is the smallest slack that can be set: 0 would select the thread's default instead.
    prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
    // The deadline is absolute, so a sleep cut short by a signal resumes with the same `until`.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    // A failed query returned -1, and then there is nothing to put back.
    if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
  }
};

}  // namespace

MonotonicClock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace k7r::emu
