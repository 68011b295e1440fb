/*
 * Builds the application's errors and turns them into text: each factory stores one payload
 * alternative, and the texts are chosen by which alternative is held.
 */
#include "k7r/app/app_error.hpp"

#include "k7r/debug_text.hpp"

namespace k7r::app {

AppError AppError::no_device_found() { return AppError(NoDevice{}); }
AppError AppError::no_firmware_found() { return AppError(NoFirmware{}); }
AppError AppError::update_failed(core::UpdaterError cause) {
  return AppError(Failed{std::move(cause)});
}
AppError AppError::window_resize_failed(std::string text) {
  return AppError(Resize{std::move(text)});
}

// Enumerators and Payload alternatives must keep the same order, since the index is cast directly:
// a Failed payload has index 2, which is UpdateFailed. Out of step, std::get in display() and
// debug() would throw.
AppError::Variant AppError::variant() const { return static_cast<Variant>(payload_.index()); }

std::string AppError::display() const {
  switch (variant()) {
    case Variant::NoDeviceFound:
      return "No device found";
    case Variant::NoFirmwareFound:
      return "No firmware file found";
    case Variant::UpdateFailed:
      return "Update process failed";
    case Variant::WindowResizeFailed:
      return "Window resize failed: " + std::get<Resize>(payload_).text;
  }
  return {};
}

std::string AppError::debug() const {
  switch (variant()) {
    case Variant::NoDeviceFound:
      return "NoDeviceFound";
    case Variant::NoFirmwareFound:
      return "NoFirmwareFound";
    case Variant::UpdateFailed:
      return "UpdateFailed(" + std::get<Failed>(payload_).error.debug() + ")";
    case Variant::WindowResizeFailed:
      return "WindowResizeFailed(" + debug_quoted(std::get<Resize>(payload_).text) + ")";
  }
  return {};
}

// Points into this object's own payload, so the result must not be used after the AppError is
// destroyed or assigned to.
const core::UpdaterError* AppError::cause() const {
  const auto* failed = std::get_if<Failed>(&payload_);
  return failed == nullptr ? nullptr : &failed->error;
}

}  // namespace k7r::app
