// When the speaker's answers reach the host. An answer is due a fixed delay after its packet
// arrived, whenever the host comes to read it, so a late wake-up of one exchange never pushes
// the next one back; the timer wakes a little early and waits out the rest itself, and keeps
// the delay each answer actually had, for the report.
#pragma once

#include <atomic>
#include <cstdint>

namespace k7r::emu {

// Monotonic time in nanoseconds. The speaker uses CLOCK_MONOTONIC (system_clock()); tests
// drive a clock of their own.
class MonotonicClock {
 public:
  virtual ~MonotonicClock() = default;
  virtual std::int64_t now_ns() = 0;
  // Sleeps until the absolute time `deadline_ns`, or somewhat later, as any sleep may.
  virtual void sleep_until_ns(std::int64_t deadline_ns) = 0;
};

// CLOCK_MONOTONIC; sleeps with clock_nanosleep(TIMER_ABSTIME) and the least timer slack.
MonotonicClock& system_clock();

// Delays actually achieved: answers delivered, and their mean time from packet to delivery.
struct AchievedDelay {
  std::uint64_t answers = 0;
  std::int64_t total_ns = 0;
  // Time spent reading the clock until answers were due: CPU the emulated speaker burns in the
  // host's process, which a real speaker does not, so benchmarks can tell it apart.
  std::int64_t spun_ns = 0;

  void add(std::int64_t arrival_ns, std::int64_t delivered_ns) {
    ++answers;
    total_ns += delivered_ns - arrival_ns;
  }
  double mean_ms() const {
    return answers == 0 ? 0.0 : static_cast<double>(total_ns) / static_cast<double>(answers) / 1e6;
  }
};

class AnswerTimer {
 public:
  explicit AnswerTimer(MonotonicClock& clock) : clock_(clock) {}

  // The moment an answer to a packet that arrived at `arrival_ns` is due.
  static std::int64_t due(std::int64_t arrival_ns, std::int64_t delay_ns) {
    return arrival_ns + delay_ns;
  }

  // Waits until `due_ns`; returns the time it woke, `due_ns` or later. Sleeps until a margin
  // before it, then reads the clock until it is there: a sleep's wake-up comes late by the
  // timer slack and the scheduler's latency, and the margin follows that lateness.
  std::int64_t wait_until(std::int64_t due_ns);

  MonotonicClock& clock() { return clock_; }

  // How long the waits so far have read the clock (after their sleeps), in all.
  std::int64_t spun_ns() const { return spun_ns_.load(std::memory_order_relaxed); }

  // Bounds of the margin: the most one wait reads the clock for is MAX_MARGIN_NS (an eighth
  // of a core at 2 ms per exchange); a later wake-up shows in the achieved delay.
  static constexpr std::int64_t MIN_MARGIN_NS = 20'000;
  static constexpr std::int64_t MAX_MARGIN_NS = 250'000;

 private:
  MonotonicClock& clock_;
  // Relaxed atomics: two threads reading one device at once is the host's fault, but must not
  // be undefined here.
  std::atomic<std::int64_t> lateness_ns_{MIN_MARGIN_NS};  // running mean of wake-ups' lateness
  std::atomic<std::int64_t> margin_ns_{MAX_MARGIN_NS / 2};
  std::atomic<std::int64_t> spun_ns_{0};
};

}  // namespace k7r::emu
