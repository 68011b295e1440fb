// What the tests need of the operating system, the same on every platform; each half has its
// own pair of sources (platform_posix/_windows, thread_slice_linux/_windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace k7r::testing {

// The process's environment, as the emulated speaker and the program read it. Windows keeps no
// empty variable: an empty value removes it there.
void set_env(const char* name, const char* value);
void unset_env(const char* name);

// An entry point of the emulated speaker, or nullptr when it is not in this process: preloaded
// on Linux, the hidapi.dll beside the test program on Windows.
void* emulated_speaker_entry(const char* name);

// `size` bytes of address space that are never touched (no memory behind them), for images too
// large to hold; nullptr when the system gives none. Give them back with release_untouched.
const void* reserve_untouched(std::size_t size);
void release_untouched(const void* space, std::size_t size);

// Whether the file system has FIFOs (Windows' has none), and one made at `path` (false:
// failed, or none).
bool has_fifos();
bool make_fifo(const std::filesystem::path& path);

// The calling thread's time slice as the scheduler reports it (Linux's custom slice of the fair
// class, 6.12 and later), or 0 where there is none to read.
std::uint64_t thread_slice_ns();

}  // namespace k7r::testing
