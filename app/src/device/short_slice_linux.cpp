#include "short_slice.hpp"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace k7r::app {

namespace {

// The first version of the kernel's struct sched_attr (glibc 2.36 declares none).
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;  // for the fair class: the slice asked for (0: the default)
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

bool get_attr(SchedAttr& attr) {
  attr = {};
  return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0;
}

bool set_runtime(SchedAttr attr, std::uint64_t runtime_ns) {
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = runtime_ns;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
}

}  // namespace

ShortSliceScope::ShortSliceScope() noexcept {
  SchedAttr attr;
  // Only the fair class has a slice to shorten; a real-time thread is left as it is.
  if (!get_attr(attr) || attr.sched_policy != SCHED_OTHER) return;
  previous_ns_ = attr.sched_runtime;
  changed_ = set_runtime(attr, SLICE_NS);
}

ShortSliceScope::~ShortSliceScope() {
  SchedAttr attr;
  // A kernel without custom slices reports its default here: asking for it back is harmless.
  if (changed_ && get_attr(attr)) set_runtime(attr, previous_ns_);
}

}  // namespace k7r::app
