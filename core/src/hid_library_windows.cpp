/*
 * Loads the HID library on the first call, looks up each function by name and keeps the outcome in
 * one static. Callers get a pointer into that static, so the table is never copied per call and
 * outlives every device opened through it.
 */
#include <windows.h>

#include <string>

#include "hid_library.hpp"

namespace k7r::core {
namespace {

template <class Function>
bool resolve(HMODULE library, const char* name, Function& function) {
  // The cast goes through void* because GetProcAddress returns a generic function pointer type
  // unrelated to Function.
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

UpdaterResult<HidLibrary> load() {
  // Never FreeLibrary'd: a worker may still be inside it while the process ends.
  const HMODULE library =
      LoadLibraryExW(L"hidapi.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (library == nullptr) {
    // Read at once, before another Windows call can overwrite the thread's error code.
    const DWORD code = GetLastError();
    if (code == ERROR_MOD_NOT_FOUND) {
      return unexpected(
          UpdaterError::hid("the HID library hidapi.dll is missing from the "
                            "program's folder; install the program again"));
    }
    return unexpected(UpdaterError::hid(
        "the HID library hidapi.dll in the program's folder cannot be loaded (Windows error " +
        std::to_string(code) + ")"));
  }
  HidLibrary functions{};
  // The first missing name ends the chain, so a partly filled table is never returned.
  if (!resolve(library, "hid_init", functions.init) ||
      !resolve(library, "hid_enumerate", functions.enumerate) ||
      !resolve(library, "hid_free_enumeration", functions.free_enumeration) ||
      !resolve(library, "hid_open", functions.open) ||
      !resolve(library, "hid_open_path", functions.open_path) ||
      !resolve(library, "hid_close", functions.close) ||
      !resolve(library, "hid_write", functions.write) ||
      !resolve(library, "hid_read_timeout", functions.read_timeout) ||
      !resolve(library, "hid_error", functions.error)) {
    return unexpected(UpdaterError::hid(
        "the HID library hidapi.dll in the program's folder lacks the functions this program "
        "calls"));
  }
  return functions;
}

}  // namespace

UpdaterResult<const HidLibrary*> hid_library() {
  // Initialised once even when threads race here; a failed load is kept too, and later calls
  // return the same error.
  static const UpdaterResult<HidLibrary> LOADED = load();
  if (!LOADED) return unexpected(LOADED.error());
  return &LOADED.value();
}

}  // namespace k7r::core
