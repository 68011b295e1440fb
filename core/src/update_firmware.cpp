#include <optional>

#include "hid_link.hpp"
#include "k7r/core/k7r_update_device.hpp"
#include "k7r/core/updater.hpp"
#include "speaker_claim.hpp"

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
  // The speaker that the open below picks (the first present with these identifiers) is
  // claimed before it is opened. With none present there is nothing to claim, and the open
  // fails as it always has.
  auto path = first_device_path(vendor_id, product_id);
  if (!path) return unexpected(std::move(path).error());
  std::optional<SpeakerClaim> claim;
  if (*path) {
    auto taken = SpeakerClaim::take(**path);
    if (!taken) return unexpected(std::move(taken).error());
    claim.emplace(std::move(*taken));
  }
  auto device = HidDevice::open(vendor_id, product_id);
  if (!device) return unexpected(std::move(device).error());
  // The device closes when it goes out of scope, on success and on every failure, and the
  // claim is released after it.
  return UpdateDevice(*device).run(image);
}

}  // namespace k7r::core
