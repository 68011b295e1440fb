/*
 * Takes a snapshot of the HID devices present, copying each one's name and IDs out of the
 * library's linked list before that list is freed.
 */
#include "hid_library.hpp"
#include "hid_link.hpp"
#include "k7r/core/updater.hpp"

namespace k7r::core {

UpdaterResult<std::vector<DeviceSummary>> list_devices() {
  if (auto init = hid_initialise(); !init) return unexpected(std::move(init).error());
  const HidLibrary& hid = *hid_library().value();

  std::vector<DeviceSummary> devices;
  hid_device_info* first = nullptr;
  {
    std::lock_guard lock(hid_global_lock());
    first = hid.enumerate(0, 0);
    // Null stands for both a failed enumeration and no devices; enumeration_failure() tells them
    // apart, and the latter gives an empty list.
    if (first == nullptr) {
      if (auto failed = enumeration_failure()) return unexpected(std::move(*failed));
      return devices;
    }
  }
  for (const hid_device_info* d = first; d != nullptr; d = d->next) {
    std::string name;
    if (d->product_string == nullptr || !wide_to_utf8(d->product_string, name) || name.empty()) {
      name = "Unknown";
    }
    devices.push_back({std::move(name), d->vendor_id, d->product_id});
  }
  hid.free_enumeration(first);
  return devices;
}

}  // namespace k7r::core
