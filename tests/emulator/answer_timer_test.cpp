// The emulated speaker's answer timing, on a clock the test drives: whole updates of 4,683
// exchanges at 2 ms, with wake-ups that come late as on a real machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "k7r/emu/answer_timer.hpp"

namespace {

using k7r::emu::AchievedDelay;
using k7r::emu::AnswerTimer;

constexpr std::int64_t US = 1000;
constexpr std::int64_t DELAY_NS = 2000 * US;
constexpr int EXCHANGES = 4683;  // a 256 KiB image

// Time moves only when the host works, when a sleep ends (late by `lateness_ns`), and by
// `tick_ns` at every reading, so that waiting by reading the clock ends too.
class TestClock final : public k7r::emu::MonotonicClock {
 public:
  TestClock(std::int64_t lateness_ns, std::int64_t tick_ns)
      : lateness_ns_(lateness_ns), tick_ns_(tick_ns) {}
  std::int64_t now_ns() override { return now_ += tick_ns_; }
  void sleep_until_ns(std::int64_t deadline_ns) override {
    deadlines.push_back(deadline_ns);
    now_ = std::max(now_, deadline_ns) + lateness_ns_;
  }
  void work(std::int64_t ns) { now_ += ns; }

  std::vector<std::int64_t> deadlines;

 private:
  std::int64_t now_ = 1'000'000'000;
  std::int64_t lateness_ns_;
  std::int64_t tick_ns_;
};

TEST(AnswerTimer, AnswersKeepTheirDelayFromTheirPacketsArrival) {
  struct Case {
    std::string what;
    std::int64_t lateness_ns;  // of every wake-up from a sleep
    std::int64_t work_ns;      // the host's work between its write and its read
    double most_ms;            // the highest mean delay to accept
  };
  const double within = 2.0 * 1.002;  // 0.2 % of the delay
  for (const auto& c : {
           Case{"prompt wake-ups, host reads at once", 0, 0, within},
           Case{"wake-ups 60 us late (timer slack, an idle machine)", 60 * US, 0, within},
           Case{"host prints lines before reading", 60 * US, 500 * US, within},
           Case{"wake-ups 150 us late (a busy machine)", 150 * US, 20 * US, within},
       }) {
    SCOPED_TRACE(c.what);
    TestClock clock(c.lateness_ns, 1 * US / 4);
    AnswerTimer timer(clock);
    AchievedDelay achieved;
    for (int k = 0; k < EXCHANGES; ++k) {
      const std::int64_t arrival = clock.now_ns();
      const std::int64_t due = AnswerTimer::due(arrival, DELAY_NS);
      clock.work(c.work_ns);
      const std::int64_t delivered = timer.wait_until(due);
      ASSERT_GE(delivered, due) << "exchange " << k << " answered early";
      achieved.add(arrival, delivered);
    }
    EXPECT_EQ(achieved.answers, static_cast<std::uint64_t>(EXCHANGES));
    EXPECT_LE(achieved.mean_ms(), c.most_ms);
    EXPECT_GE(achieved.mean_ms(), 2.0);
    // What reading the clock cost: some of each wait, never more than its largest margin.
    EXPECT_GT(timer.spun_ns(), 0);
    EXPECT_LE(timer.spun_ns(), EXCHANGES * AnswerTimer::MAX_MARGIN_NS);
  }
}

// A wake-up later than the timer can make up for is reported as it was, not hidden.
TEST(AnswerTimer, WakeUpsTooLateToMakeUpShowInTheAchievedDelay) {
  TestClock clock(3000 * US, 1 * US);
  AnswerTimer timer(clock);
  AchievedDelay achieved;
  for (int k = 0; k < 100; ++k) {
    const std::int64_t arrival = clock.now_ns();
    achieved.add(arrival, timer.wait_until(AnswerTimer::due(arrival, DELAY_NS)));
  }
  EXPECT_GT(achieved.mean_ms(), 4.0);
  // Woken after the answer was due: nothing to wait out by reading the clock.
  EXPECT_EQ(timer.spun_ns(), 0);
}

}  // namespace
