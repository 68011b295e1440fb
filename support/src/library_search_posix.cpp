#include "k7r/library_search.hpp"

namespace k7r {

// The dynamic linker searches no working directory unless told to.
void limit_library_search() {}

}  // namespace k7r
