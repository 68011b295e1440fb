// The protocol core's one error type. Every operation of the core returns it as a value.
#pragma once

#include <string>

#include "k7r/expected.hpp"

namespace k7r::core {

// Busy: the speaker is being written by another update.
enum class IoErrorKind { InvalidInput, NotFound, PermissionDenied, Busy, Other };

class UpdaterError {
 public:
  enum class Variant { HidError, IoError, ProtocolError, ChecksumError, PacketBuilderError };

  static UpdaterError hid(std::string description);
  static UpdaterError io(IoErrorKind kind, std::string message);
  static UpdaterError protocol(std::string text);
  static UpdaterError checksum(std::string text);
  static UpdaterError packet_builder(std::string text);

  Variant variant() const;
  // The payload's text: the library's description, the I/O message or the protocol text.
  const std::string& text() const;
  // "HID error: ..." and the like.
  std::string display() const;
  // The variant's name and the payload's debug form, e.g. ProtocolError("[SYNC_PACKNO] ...").
  std::string debug() const;
  // The wrapped error's description for HidError and IoError; nullptr for the others.
  const std::string* cause() const;
  // The I/O error's kind; only meaningful for IoError.
  IoErrorKind io_kind() const;

 private:
  UpdaterError(Variant variant, std::string text, IoErrorKind kind = IoErrorKind::Other);

  Variant variant_;
  std::string text_;
  IoErrorKind io_kind_;
};

template <class T>
using UpdaterResult = Expected<T, UpdaterError>;

}  // namespace k7r::core
