#include <hidapi.h>

#include "hid_link.hpp"
#include "k7r/core/updater.hpp"

namespace k7r::core {

UpdaterResult<std::vector<DeviceSummary>> list_devices() {
  if (auto init = hid_initialise(); !init) return unexpected(std::move(init).error());

  hid_device_info* first = hid_enumerate(0, 0);
  std::vector<DeviceSummary> devices;
  // The hidraw backend answers "no device at all" with NULL as well; only a library that
  // has something to say about it has failed.
  if (first == nullptr) {
    const wchar_t* why = hid_error(nullptr);
    std::string text;
    if (why != nullptr && wide_to_utf8(why, text) && !text.empty() && text != "Success" &&
        text.find("No HID devices") == std::string::npos) {
      return unexpected(UpdaterError::hid(text));
    }
    return devices;
  }
  for (const hid_device_info* d = first; d != nullptr; d = d->next) {
    std::string name;
    if (d->product_string == nullptr || !wide_to_utf8(d->product_string, name) || name.empty()) {
      name = "Unknown";
    }
    devices.push_back({std::move(name), d->vendor_id, d->product_id});
  }
  hid_free_enumeration(first);
  return devices;
}

}  // namespace k7r::core
