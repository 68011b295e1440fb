/*
 * Builds the updater's errors and turns them into text. A factory per variant fixes the category
 * and stores the message without any prefix; the wording around it is added only when display() or
 * debug() is called. Both pick that wording by variant, through the lookup functions at the top,
 * so a new variant needs an entry in each lookup.
 */
#include "k7r/core/updater_error.hpp"

#include <utility>

#include "k7r/debug_text.hpp"

namespace k7r::core {
namespace {

const char* variant_name(UpdaterError::Variant v) {
  switch (v) {
    case UpdaterError::Variant::HidError:
      return "HidError";
    case UpdaterError::Variant::IoError:
      return "IoError";
    case UpdaterError::Variant::ProtocolError:
      return "ProtocolError";
    case UpdaterError::Variant::ChecksumError:
      return "ChecksumError";
    case UpdaterError::Variant::PacketBuilderError:
      return "PacketBuilderError";
  }
  // The switch has no default, so GCC and Clang can warn about an enumerator without a case; this
  // return serves only values outside the enumeration.
  return "";
}

const char* prefix(UpdaterError::Variant v) {
  switch (v) {
    case UpdaterError::Variant::HidError:
      return "HID error: ";
    case UpdaterError::Variant::IoError:
      return "IO error: ";
    case UpdaterError::Variant::ProtocolError:
      return "K7R Protocol error: ";
    case UpdaterError::Variant::ChecksumError:
      return "K7R Checksum error: ";
    case UpdaterError::Variant::PacketBuilderError:
      return "K7R Packet Builder error: ";
  }
  return "";
}

const char* kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::InvalidInput:
      return "InvalidInput";
    case IoErrorKind::NotFound:
      return "NotFound";
    case IoErrorKind::PermissionDenied:
      return "PermissionDenied";
    case IoErrorKind::Busy:
      return "Busy";
    case IoErrorKind::Other:
      return "Other";
  }
  return "";
}

}  // namespace

UpdaterError::UpdaterError(Variant variant, std::string text, IoErrorKind kind)
    : variant_(variant), text_(std::move(text)), io_kind_(kind) {}

UpdaterError UpdaterError::hid(std::string description) {
  return {Variant::HidError, std::move(description)};
}
UpdaterError UpdaterError::io(IoErrorKind kind, std::string message) {
  // The one factory that passes a kind, so io_kind() is meaningful only for an IoError; check the
  // variant first where that matters.
  return {Variant::IoError, std::move(message), kind};
}
UpdaterError UpdaterError::protocol(std::string text) {
  return {Variant::ProtocolError, std::move(text)};
}
UpdaterError UpdaterError::checksum(std::string text) {
  return {Variant::ChecksumError, std::move(text)};
}
UpdaterError UpdaterError::packet_builder(std::string text) {
  return {Variant::PacketBuilderError, std::move(text)};
}

UpdaterError::Variant UpdaterError::variant() const { return variant_; }
const std::string& UpdaterError::text() const { return text_; }
IoErrorKind UpdaterError::io_kind() const { return io_kind_; }

// For example, checksum("x") displays as "K7R Checksum error: x".
std::string UpdaterError::display() const { return prefix(variant_) + text_; }

std::string UpdaterError::debug() const {
  std::string payload;
  switch (variant_) {
    case Variant::HidError:
      payload = "HidLibraryError { description: " + debug_quoted(text_) + " }";
      break;
    case Variant::IoError:
      // A Busy error reads IoError(Custom { kind: Busy, error: ... }), with the quoted message in
      // place of the dots.
      payload = "Custom { kind: " + std::string(kind_name(io_kind_)) +
                ", error: " + debug_quoted(text_) + " }";
      break;
    // Protocol, checksum and packet builder errors carry nothing but their text, so it stands
    // alone between the parentheses.
    default:
      payload = debug_quoted(text_);
  }
  return std::string(variant_name(variant_)) + "(" + payload + ")";
}

// The pointer refers to this error's own text, so it must not outlive the error; for the other
// three variants it is null, which callers must check.
const std::string* UpdaterError::cause() const {
  return variant_ == Variant::HidError || variant_ == Variant::IoError ? &text_ : nullptr;
}

}  // namespace k7r::core
