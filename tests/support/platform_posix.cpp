/*
 * Meets the tests' platform needs with direct POSIX calls and keeps no state of its own; reserved
 * address space goes back with the size it was asked for.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform.hpp"

namespace k7r::testing {

void set_env(const char* name, const char* value) { setenv(name, value, 1); }
void unset_env(const char* name) { unsetenv(name); }

void* emulated_speaker_entry(const char* name) { return dlsym(RTLD_DEFAULT, name); }

const void* reserve_untouched(std::size_t size) {
  void* space = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it becomes nullptr here.
  return space == MAP_FAILED ? nullptr : space;
}

void release_untouched(const void* space, std::size_t size) {
  munmap(const_cast<void*>(space), size);
}

bool has_fifos() { return true; }
bool make_fifo(const std::filesystem::path& path) { return mkfifo(path.c_str(), 0600) == 0; }

}  // namespace k7r::testing
