// The link to a speaker: one call into the HID library per operation. Nothing else in the
// core touches the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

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

// Initialises the HID library; repeated initialisation is harmless.
UpdaterResult<void> hid_initialise();

// An open device, closed when it goes out of scope (on every path of an update).
class HidDevice final : public SpeakerLink {
 public:
  static UpdaterResult<HidDevice> open(std::uint16_t vendor_id, std::uint16_t product_id);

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
