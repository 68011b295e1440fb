// Windows has no absolute-time sleep with a settable slack: the standard library's steady
// clock and sleep_until, whose lateness the timer's margin absorbs like any other.
#include <chrono>
#include <thread>

#include "k7r/emu/answer_timer.hpp"

namespace k7r::emu {

namespace {

using Steady = std::chrono::steady_clock;

class SystemClock final : public MonotonicClock {
 public:
  std::int64_t now_ns() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch())
        .count();
  }
  void sleep_until_ns(std::int64_t deadline_ns) override {
    std::this_thread::sleep_until(Steady::time_point(
        std::chrono::duration_cast<Steady::duration>(std::chrono::nanoseconds(deadline_ns))));
  }
};

}  // namespace

MonotonicClock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace k7r::emu
