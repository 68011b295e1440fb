#include "platform.hpp"

namespace k7r::testing {

// Windows gives a thread no time slice of its own to read.
std::uint64_t thread_slice_ns() { return 0; }

}  // namespace k7r::testing
