// Windows' scheduler has no slice a thread can ask for: the update runs as it is.
#include "short_slice.hpp"

namespace k7r::app {

ShortSliceScope::ShortSliceScope() noexcept = default;
ShortSliceScope::~ShortSliceScope() = default;

}  // namespace k7r::app
