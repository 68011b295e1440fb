#include <windows.h>

#include <cstdlib>

#include "platform.hpp"

namespace k7r::testing {

// The C runtime's copy of the environment, which getenv reads (the emulated speaker's too: it
// shares msvcrt.dll with the test).
void set_env(const char* name, const char* value) { _putenv_s(name, value); }
void unset_env(const char* name) { _putenv_s(name, ""); }

void* emulated_speaker_entry(const char* name) {
  // The core loads hidapi.dll from the program's folder on its first call; this is the same
  // module (loaded now if no call came yet), kept for the life of the process as the core's.
  HMODULE library = LoadLibraryExW(L"hidapi.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

const void* reserve_untouched(std::size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

void release_untouched(const void* space, std::size_t) {
  VirtualFree(const_cast<void*>(space), 0, MEM_RELEASE);
}

bool has_fifos() { return false; }
bool make_fifo(const std::filesystem::path&) { return false; }

}  // namespace k7r::testing
