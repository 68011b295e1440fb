// The application's one error type. Its display text is what a page receives when a
// command fails; the wrapped protocol error of UpdateFailed stays on the native side.
#pragma once

#include <string>
#include <variant>

#include "k7r/core/updater_error.hpp"
#include "k7r/expected.hpp"

namespace k7r::app {

class AppError {
 public:
  enum class Variant { NoDeviceFound, NoFirmwareFound, UpdateFailed, WindowResizeFailed };

  static AppError no_device_found();
  static AppError no_firmware_found();
  static AppError update_failed(core::UpdaterError cause);
  static AppError window_resize_failed(std::string text);

  Variant variant() const;
  // "No device found", "No firmware file found", "Update process failed",
  // "Window resize failed: " and the text.
  std::string display() const;
  // The variant's name, then the payload's debug form in parentheses, e.g.
  // UpdateFailed(HidError(...)) or WindowResizeFailed("...").
  std::string debug() const;
  // The wrapped protocol error of UpdateFailed; nullptr for the other variants.
  const core::UpdaterError* cause() const;

 private:
  struct NoDevice {};
  struct NoFirmware {};
  struct Failed {
    core::UpdaterError error;
  };
  struct Resize {
    std::string text;
  };
  using Payload = std::variant<NoDevice, NoFirmware, Failed, Resize>;

  explicit AppError(Payload payload) : payload_(std::move(payload)) {}

  Payload payload_;
};

template <class T>
using AppResult = Expected<T, AppError>;

}  // namespace k7r::app
