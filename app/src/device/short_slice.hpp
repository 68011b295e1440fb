// The update's thread asks the scheduler for short time slices while the update runs.
#pragma once

#include <cstdint>

namespace k7r::app {

// For its lifetime, the calling thread runs with the shortest time slice the scheduler grants
// (Linux's custom slice of the fair class, since 6.12; older kernels and other systems ignore
// it). An update sleeps for every answer and then works a few microseconds: with a short
// slice its wake-up preempts a longer-running thread at once (the page's drawing, another
// program's build) instead of waiting for that thread's slice to end, so the exchanges keep
// the speaker's pace on a busy machine. The thread's own slice comes back at the end.
class ShortSliceScope {
 public:
  ShortSliceScope() noexcept;
  ~ShortSliceScope();
  ShortSliceScope(const ShortSliceScope&) = delete;
  ShortSliceScope& operator=(const ShortSliceScope&) = delete;

  // The slice asked for: the kernel's least.
  static constexpr std::uint64_t SLICE_NS = 100'000;

 private:
  bool changed_ = false;
  std::uint64_t previous_ns_ = 0;
};

}  // namespace k7r::app
