#include "k7r/app/device.hpp"

namespace k7r::app {

const DeviceOps& DeviceOps::core() {
  static const DeviceOps ops{&core::list_devices, &core::update_firmware};
  return ops;
}

AppResult<std::vector<std::string>> detect(const DeviceOps& ops) {
  auto devices = ops.list_devices();
  // The listing's own error stays here: the page only learns that nothing was found.
  if (!devices) return unexpected(AppError::no_device_found());

  std::vector<std::string> speakers;
  for (const auto& device : devices.value()) {
    if (device.vendor_id == FW_MODE_VENDOR_ID && device.product_id == FW_MODE_PRODUCT_ID) {
      speakers.emplace_back(SPEAKER_NAME);
    }
  }
  return speakers;
}

}  // namespace k7r::app
