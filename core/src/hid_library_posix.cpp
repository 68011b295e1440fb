/*
 * Builds the function table at compile time from the linked library's own symbols, so this lookup
 * cannot fail and its pointer stays valid for the whole process.
 */
#include "hid_library.hpp"

namespace k7r::core {

UpdaterResult<const HidLibrary*> hid_library() {
  static constexpr HidLibrary LINKED{
      .init = &::hid_init,
      .enumerate = &::hid_enumerate,
      .free_enumeration = &::hid_free_enumeration,
      .open = &::hid_open,
      .open_path = &::hid_open_path,
      .close = &::hid_close,
      .write = &::hid_write,
      .read_timeout = &::hid_read_timeout,
      .error = &::hid_error,
  };
  return &LINKED;
}

}  // namespace k7r::core
