/*
 * Builds the application's errors and turns them into text. Each error holds one alternative of a
 * variant, and its kind is read from that alternative's index. The display form is the short text
 * that replies carry to the page, while the debug form names the kind and includes its details.
 */
#include "k7r/app/app_error.hpp"

#include <cstdio>

namespace k7r::app {

namespace {

// A text's debug form: in double quotes, with the usual escapes.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the control character
    // test below; as unsigned they are copied unchanged, which keeps UTF-8 text whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

AppError AppError::no_device_found() { return AppError(NoDevice{}); }
AppError AppError::no_firmware_found() { return AppError(NoFirmware{}); }
AppError AppError::update_failed(core::UpdaterError cause) {
  return AppError(Failed{std::move(cause)});
}
AppError AppError::window_resize_failed(std::string text) {
  return AppError(Resize{std::move(text)});
}

// The alternatives of payload_ must stand in the same order as the enumerators of Variant: with a
// mismatch, std::get in display() and debug() would throw.
AppError::Variant AppError::variant() const { return static_cast<Variant>(payload_.index()); }

std::string AppError::display() const {
  switch (variant()) {
    case Variant::NoDeviceFound:
      return "No device found";
    case Variant::NoFirmwareFound:
      return "No firmware file found";
    case Variant::UpdateFailed:
      // The cause is left out here; debug() and cause() give it.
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
      return "WindowResizeFailed(" + quoted(std::get<Resize>(payload_).text) + ")";
  }
  return {};
}

// The pointer leads into this error, so it must not outlive it; for the other kinds it is null.
const core::UpdaterError* AppError::cause() const {
  const auto* failed = std::get_if<Failed>(&payload_);
  return failed == nullptr ? nullptr : &failed->error;
}

}  // namespace k7r::app
