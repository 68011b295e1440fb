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
  auto paths = device_paths(vendor_id, product_id);
  if (!paths) return unexpected(std::move(paths).error());
  // With none present the open fails with the library's own error. A speaker plugged in
  // between the listing and the open is not written unclaimed: the update ends, and the next
  // one finds it.
  if (paths->empty()) {
    auto device = HidDevice::open(vendor_id, product_id);
    if (!device) return unexpected(std::move(device).error());
    return unexpected(UpdaterError::hid("the speaker appeared while it was looked for"));
  }
  // The first present speaker that no other update holds is claimed, then opened: two updaters
  // with two speakers write one each, and with one speaker the second is refused.
  // When every one is held, the refusal is the last one's, which may name its holder.
  std::optional<SpeakerClaim> claim;
  const std::string* path = nullptr;
  std::optional<UpdaterError> busy;
  for (const auto& candidate : *paths) {
    auto taken = SpeakerClaim::take(candidate);
    if (taken) {
      claim.emplace(std::move(*taken));
      path = &candidate;
      break;
    }
    if (taken.error().io_kind() != IoErrorKind::Busy) return unexpected(std::move(taken).error());
    busy = std::move(taken).error();
  }
  if (path == nullptr) return unexpected(std::move(*busy));
  auto device = HidDevice::open_path(*path);
  if (!device) return unexpected(std::move(device).error());
  // Unplugged and plugged in again between the claim and the open: the node opened is not the
  // one claimed, and another updater may hold the new one. Nothing is written; the device closes
  // and the claim goes with this return.
  if (!claim->still_names(*path)) {
    return unexpected(UpdaterError::hid(
        "the speaker was unplugged and plugged in again while it was being opened; try again"));
  }
  // The device closes when it goes out of scope, on success and on every failure, and the
  // claim is released after it.
  return UpdateDevice(*device).run(image);
}

}  // namespace k7r::core
