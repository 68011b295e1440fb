/*
 * Builds an error through each of five factory functions and checks its user-facing text, its
 * debug text and whether it carries a cause, which here only the HID and IO errors do.
 */
#include <gtest/gtest.h>

#include "k7r/core/updater_error.hpp"

namespace k7r::core {
namespace {

TEST(UpdaterError, DisplayDebugAndCause) {
  struct Case {
    UpdaterError error;
    const char* display;
    const char* debug;
    bool has_cause;
  };
  // The checksum case holds a quote and a newline: display() passes them through raw, while
  // debug() escapes them to \" and \n inside its own quotes.
  const Case cases[] = {
      {UpdaterError::hid("No device"), "HID error: No device",
       R"(HidError(HidLibraryError { description: "No device" }))", true},
      {UpdaterError::io(IoErrorKind::InvalidInput, "too large"), "IO error: too large",
       R"(IoError(Custom { kind: InvalidInput, error: "too large" }))", true},
      {UpdaterError::protocol("[SYNC_PACKNO] x"), "K7R Protocol error: [SYNC_PACKNO] x",
       R"(ProtocolError("[SYNC_PACKNO] x"))", false},
      {UpdaterError::checksum("a \"q\"\n"), "K7R Checksum error: a \"q\"\n",
       R"(ChecksumError("a \"q\"\n"))", false},
      {UpdaterError::packet_builder("p"), "K7R Packet Builder error: p",
       R"(PacketBuilderError("p"))", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
    EXPECT_EQ(c.error.cause() != nullptr, c.has_cause) << c.display;
  }
}

}  // namespace
}  // namespace k7r::core
