// Where a program's later library loads may look. Each platform has its own source
// (library_search_posix.cpp, library_search_windows.cpp).
#pragma once

namespace k7r {

// Call first thing in main. Windows: libraries loaded from now on (including those a library
// loads by name, as hidapi.dll loads hid.dll) come from the program's own folder and the
// system's only, never from the working directory or the PATH. Elsewhere: nothing to do.
void limit_library_search();

}  // namespace k7r
