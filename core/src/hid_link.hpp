// The link to a speaker: one call into the HID library per operation. Nothing else in the
// core touches the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "k7r/core/speaker_link.hpp"
#include "k7r/core/updater_error.hpp"

struct hid_device_;

namespace k7r::core {

// UTF-8 of a text from the library; false when it is not valid Unicode.
bool wide_to_utf8(const wchar_t* text, std::string& out);

// The library's state is process-wide: initialisation, enumeration and opening all rewrite
// its one global error text (hidapi 0.13), so these calls and the reading of that text go
// through one lock. `detect` on the UI thread may list devices while an update opens one.
std::mutex& hid_global_lock();

// After an enumeration that returned NULL, under the global lock: the library's error when the
// enumeration itself failed, nullopt when it found nothing. The hidraw backend answers "no
// device at all" with NULL as well, and then says so in its error text ("No HID devices found
// in the system." in hidapi 0.13); any other text is a failure.
std::optional<UpdaterError> enumeration_failure();

// Initialises the HID library; repeated initialisation is harmless.
UpdaterResult<void> hid_initialise();

// The library's paths of every present device with these identifiers, in its enumeration
// order; empty when none is present.
UpdaterResult<std::vector<std::string>> device_paths(std::uint16_t vendor_id,
                                                     std::uint16_t product_id);

// An open device, closed when it goes out of scope (on every path of an update).
class HidDevice final : public SpeakerLink {
 public:
  static UpdaterResult<HidDevice> open(std::uint16_t vendor_id, std::uint16_t product_id);
  // The device at one of device_paths()' paths.
  static UpdaterResult<HidDevice> open_path(const std::string& path);

  HidDevice(HidDevice&& other) noexcept;
  HidDevice& operator=(HidDevice&&) = delete;
  HidDevice(const HidDevice&) = delete;
  HidDevice& operator=(const HidDevice&) = delete;
  ~HidDevice() override;

  UpdaterResult<void> write(std::span<const std::uint8_t> report) override;
  UpdaterResult<std::size_t> read(std::span<std::uint8_t> buffer, int timeout_ms) override;

 private:
  explicit HidDevice(hid_device_* handle) : handle_(handle) {}
  UpdaterError last_error() const;

  hid_device_* handle_;
};

}  // namespace k7r::core
