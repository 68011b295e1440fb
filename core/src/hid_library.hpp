// The HID library's functions, as the link calls them. Linux: the system's library, linked
// with the program. Windows: hidapi.dll, loaded on first use from the program's own folder
// only (a load-time import would be resolved before main, by a search that includes the
// working directory and the PATH). Each platform has its own source.
#pragma once

#include <hidapi.h>

#include "k7r/core/updater_error.hpp"

namespace k7r::core {

struct HidLibrary {
  decltype(&::hid_init) init;
  decltype(&::hid_enumerate) enumerate;
  decltype(&::hid_free_enumeration) free_enumeration;
  decltype(&::hid_open) open;
  decltype(&::hid_open_path) open_path;
  decltype(&::hid_close) close;
  decltype(&::hid_write) write;
  decltype(&::hid_read_timeout) read_timeout;
  decltype(&::hid_error) error;
};

// The library, loaded once for the life of the process (workers may call it until the end);
// the HidError saying why when it cannot be. Any thread.
UpdaterResult<const HidLibrary*> hid_library();

}  // namespace k7r::core
