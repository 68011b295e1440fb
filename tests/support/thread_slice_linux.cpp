#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "platform.hpp"

namespace k7r::testing {

// Through syscall(), as older glibc has no sched_getattr; the layout is the kernel's
// struct sched_attr.
std::uint64_t thread_slice_ns() {
  struct {
    std::uint32_t size, policy;
    std::uint64_t flags;
    std::int32_t nice;
    std::uint32_t priority;
    std::uint64_t runtime, deadline, period;
  } attr{};
  return syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) == 0 ? attr.runtime : 0;
}

}  // namespace k7r::testing
