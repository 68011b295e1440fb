#include <windows.h>

#include "k7r/library_search.hpp"

namespace k7r {

void limit_library_search() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace k7r
