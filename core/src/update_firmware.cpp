#include "hid_link.hpp"
#include "k7r/core/k7r_update_device.hpp"
#include "k7r/core/updater.hpp"

namespace k7r::core {

UpdaterResult<void> check_image_len(std::uint64_t len) {
  if (len > MAX_IMAGE_LEN) {
    return unexpected(UpdaterError::io(IoErrorKind::InvalidInput,
                                       "Buffer size is too large, maximum supported size is " +
                                           std::to_string(MAX_IMAGE_LEN / 1048576) + " MB"));
  }
  return {};
}

UpdaterResult<void> update_firmware(std::uint16_t vendor_id, std::uint16_t product_id,
                                    std::span<const std::uint8_t> image) {
  if (auto fits = check_image_len(image.size()); !fits) return fits;
  if (auto init = hid_initialise(); !init) return init;
  auto device = HidDevice::open(vendor_id, product_id);
  if (!device) return unexpected(std::move(device).error());
  // The device closes when it goes out of scope, on success and on every failure.
  return UpdateDevice(*device).run(image);
}

}  // namespace k7r::core
